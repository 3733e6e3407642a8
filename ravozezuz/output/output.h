// Audio output backends, one per sound system. Each one pulls the mix
// through RenderMix on a thread of its own, at the device's pace, and tells
// the mixer how far behind the mix the listener is (SetOutputDelay on the
// mixer's clock); the mixer never knows which one runs.
//
// Threads and locks: open and start come from the caller's thread
// (Vorbis_InternalInit) or the library's thread that opens the output
// beside it, close from the caller's (Vorbis_FinalizeAll); one at a time,
// never holding the mixer's mix lock. The backend's own thread takes the mix lock only
// inside RenderMix; it never waits for the caller.
#pragma once

#include <span>
#include <string>

namespace rvz {

struct Mixer;

struct OutputDevice {
  int mixRate = 0;        // chosen by the backend at open
  void* state = nullptr;  // the backend's own
};

struct OutputBackend {
  const char* name;
  // Loads the sound system, reaches the device and chooses device->mixRate,
  // without pulling any audio yet. `argument` is what followed the name in
  // RAVOZEZUZ_AUDIO ("" when nothing did). May block on the sound system
  // for about a second at most. False, with nothing left open and `error`
  // saying why, when this output cannot be used.
  bool (*open)(OutputDevice* device, const std::string& argument, std::string& error);
  // Starts the backend's thread, which calls RenderMix(*mixer) from then on
  // (mixer->mixRate is device->mixRate). Does not block.
  void (*start)(OutputDevice* device, Mixer* mixer);
  // Stops the thread and releases everything open did. RenderMix is not
  // called after it returns. Blocks until the thread has ended: at most a
  // device buffer, and never on a sound server that has gone away.
  void (*close)(OutputDevice* device);
  // What the output is using now, for the build text; null when there is
  // nothing to tell. From the caller's thread, between start and close.
  std::string (*describe)(const OutputDevice* device);
  // Whether the sound system's server is there, found at once from any
  // thread (a socket of our own; no library loaded): true when it listens,
  // false when it does not or cannot be told so quickly. Null for outputs
  // with no such server.
  bool (*answers)();
  // Whether what was handed to the sound system plays on while the host
  // winds down: then a finalized library may close the output off the
  // caller's thread, the process waiting for that when it exits. Not where
  // the host must find the output closed at once (a file written), nor
  // where exiting stops every thread at once.
  bool closesLater;
};

// PipeWire's own graph, through libpipewire (Linux).
extern const OutputBackend kPipeWireOutput;
// PulseAudio (or any server speaking its protocol), through libpulse (Linux).
extern const OutputBackend kPulseOutput;
// ALSA's "default" PCM, through libasound (Linux).
extern const OutputBackend kAlsaOutput;
// The default endpoint through WASAPI, following the default as it changes
// (Windows).
extern const OutputBackend kWasapiOutput;
// No sound: the mix runs at real-time pace.
extern const OutputBackend kNullOutput;
// What a device would have played, written to a WAV file (the argument).
extern const OutputBackend kWavOutput;

// The outputs this platform has (output_list_*.cpp), and those tried in
// order when RAVOZEZUZ_AUDIO is unset: pipewire, pulse then alsa on Linux,
// wasapi on Windows.
std::span<const OutputBackend* const> PlatformOutputs();
std::span<const OutputBackend* const> DefaultOutputs();
// "pipewire, pulse, alsa, null, wav" or "wasapi, null, wav".
std::string OutputNames();

// Whether RAVOZEZUZ_AUDIO names an output (else the defaults are tried).
bool OutputNamed();
// Whether the server of one of the defaults answers (OutputBackend::answers).
bool DefaultOutputAnswers();

// Opens the output RAVOZEZUZ_AUDIO names ("pipewire", "pulse", "alsa", "wasapi",
// "null", "wav:PATH"), or when it is unset the first of the platform's
// defaults that opens. On failure `error` names each backend tried with its
// reason.
const OutputBackend* OpenOutput(OutputDevice* device, std::string& error);

}  // namespace rvz
