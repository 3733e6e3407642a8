// A fixed set of sound-effect voices. Handles count up and are never reused,
// so a stale handle names no voice. The functions here do no locking: the
// engine (engine.h) calls them under its mix lock, where the mixer reads
// the voices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mix/gain_ramp.h"
#include "mix/output_clock.h"
#include "decode/se_cache.h"

namespace rvz {

// How a sound is to be played: the caller's settings, clamped as the
// setters below clamp them.
struct SePlayOptions {
  float volume = 1;
  float pan = 0;        // a balance, as a BGM's
  float pitch = 1;      // the playback-rate ratio
  int32_t priority = 0;
  // The output frame its first frame sounds at; one mixed already: at once.
  int64_t startFrame = 0;
};

constexpr float kMinSePitch = 0.25f;
constexpr float kMaxSePitch = 4.0f;
// [0.25, 4]; NaN plays at the sound's own rate.
float PitchSetting(float pitch);

// What the mixer has made of a sound so far: the part the mix history keeps
// (everything else of it is the caller's and, after a rewind, as it is now).
struct SeSoundMix {
  int64_t position = 0;  // the sample frame the next output frame is read at
  double fraction = 0;   // and how far past it, in [0, 1), once pitched
  bool active = false;
  bool begun = false;    // a frame of it has been mixed
  GainRamp release;      // the fade of a stop
  GainRamp left, right;  // volume x master volume x balance
  GainRamp rate;         // the pitch, gliding to a new one
};

// One sound playing: what, where, how loud.
struct SeSound {
  const SeSample* sample = nullptr;      // what the mixer reads
  std::shared_ptr<const SeSample> keep;  // keeps it alive (caller's thread)
  // The caller's part.
  float volume = 1;
  float pan = 0;
  float pitch = 1;
  int32_t priority = 0;
  int64_t startFrame = 0;
  bool stopping = false;
  int64_t stopFrames = 0;  // the stop's fade (the ramp when shorter)
  SeSoundMix mix;
  uint64_t serial = 0;  // which start of a voice this is (its startSerial)
  int32_t handle = 0;   // the SE handle it was started with
  // Once not active: the output frame it was mixed to its end by. An output
  // that writes ahead may mix again from before it, so the sound is still
  // the pool's until the listener has heard that frame.
  int64_t endFrame = 0;
};

// True while the listener may still hear the sound: it is being mixed, or
// its end is not heard yet (`heardFrame`: HeardFrameNow).
inline bool SeSoundHeld(const SeSound& s, int64_t heardFrame) {
  return s.sample && (s.mix.active || s.endFrame > heardFrame);
}

// What the mixer had made of one sound at the start of a chunk of output
// (mix_history.h): the sound is named by its serial, the rest is the
// caller's and stays as it is now.
struct SeSoundSnapshot {
  uint64_t serial = 0;
  SeSoundMix mix;
};

struct SeVoice {
  SeSound sound;
  SeSound tail;  // a sound this voice took over, fading out
  int32_t handle = -1;
  uint64_t startSerial = 0;
  // A voice of the pool before it was started again, fading out after the
  // new pool's voices until it is heard silent; no call reaches it.
  bool retired = false;
};

struct SePool {
  bool ready = false;        // under the mix lock
  uint64_t generation = 0;   // under the mix lock: counts the starts and stops
  std::vector<SeVoice> voices;  // the pool's, then the retired ones
  int32_t nextHandle = 1;
  uint64_t nextSerial = 1;
  float masterVolume = 1;  // on top of every voice's own (kept across a re-init)
  SeCache cache;  // caller's thread only
  SeWorker worker;  // finishes what the caller's thread started decoding
  // The output frame a voice last sounded at (as mixed; mixer-owned), and
  // the frame from which none sounds, -1 while one does (written after each
  // render).
  int64_t soundsUntil = 0;
  std::atomic<int64_t> silentFrom{0};
  // Per history slot: the output frame it was taken at, soundsUntil then,
  // and for each voice its sound and its tail (slot * voices * 2 + voice * 2
  // + {0, 1}).
  std::vector<int64_t> snapshotFrames;
  std::vector<int64_t> snapshotSoundsUntil;
  std::vector<SeSoundSnapshot> snapshots;
};

constexpr int32_t kMaxSeVoices = 256;

// False with `error` when the pool cannot have that many voices.
bool CheckSeVoiceCount(int32_t voiceCount, std::string& error);

// The functions below that take `heardFrame` (the output frame being heard,
// HeardFrameNow) count a voice as sounding until its end is heard.

// Starts `sample` on a free voice, else on the busy one whose sound is
// stopping or over, else of the lowest priority not above the new one's
// (the one that started longest ago among equals); what that voice played
// is moved into `released` (to be freed after the lock). Returns the new
// handle, or -1 when every voice has a higher priority.
int32_t StartSeVoice(SePool& pool, std::shared_ptr<const SeSample> sample, const SePlayOptions& options,
                     int64_t heardFrame, SeSound& released);

// The sound of the voice with `handle`, while it may still be heard (a
// rewind mixes again one mixed to its end but not heard there yet); null
// when no voice of the pool has it.
SeSound* FindSeSound(SePool& pool, int32_t handle, int64_t heardFrame);

// Lets the voice with `handle` (or every voice) fade out, over `fadeFrames`
// at least the ramp; false when no sounding voice has it. A shorter fade
// asked while one goes on takes over from where it is.
bool StopSeVoice(SePool& pool, int32_t handle, int64_t heardFrame, int64_t fadeFrames = 0);
void StopSeSound(SeSound& s, int64_t fadeFrames);
void StopAllSeVoices(SePool& pool);

int32_t ActiveSeVoiceCount(const SePool& pool, int64_t heardFrame);
// True while the listener may still hear the voice's sound or its tail.
bool SeVoiceHeld(const SeVoice& v, int64_t heardFrame);
// True when no voice and no tail sounds any more.
bool SeVoicesSilent(const SePool& pool);
// Mixer: tells the others whether a voice sounds, after a render or a rewind.
void PublishSilence(SePool& pool);
// True once the listener hears no voice (as of the latest render).
bool SeVoicesHeardSilent(const SePool& pool, const OutputClock& clock, int rate);

}  // namespace rvz
