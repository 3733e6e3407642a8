// Where a run is heard: the wav output in real time (one file per
// InternalInit), or a private PulseAudio server or PipeWire daemon whose
// null sink's monitor is recorded into one raw file for the whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pulse_test {
class PulseServer;
}

namespace listening {

enum class Output { kWav, kPulseAudio, kPipeWire };

// What a server plays after the last FinalizeAll returns (its ramp out)
// is recorded this long.
constexpr int kHeardAfterFinishMs = 300;

const char* OutputName(Output output);

// Empty when the output can run here, else why not (a server's binaries
// are missing).
std::string MissingFor(Output output);

class Recording {
 public:
  Recording(Output output, std::string dir);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  Output output() const { return output_; }
  // Starts the server and its recorder and points this process's
  // environment at it (RAVOZEZUZ_AUDIO included).
  bool Start(std::string* error);
  // Before each Vorbis_InternalInit: the wav output gets a file of its own.
  void BeforeInit(int segment);
  // Frames recorded so far (0 for wav: its file is written when closed).
  int64_t FramesNow() const;
  // After the last Vorbis_FinalizeAll: stops the recorder and reads what
  // was heard.
  bool Finish(int segments, std::string* error);
  // Interleaved stereo at 48 kHz: the wav segment's file, or the whole
  // recording for a server.
  const std::vector<float>& Samples(int segment) const;

 private:
  std::string WavPath(int segment) const;

  Output output_;
  std::string dir_;
  std::unique_ptr<pulse_test::PulseServer> server_;
  std::vector<std::vector<float>> heard_;
};

}  // namespace listening
