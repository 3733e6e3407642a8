/*
 * Gets what the library plays back as float samples, in one of two ways. For wav, the library is
 * pointed at a new file before each init; for the servers, a private one is started and a single
 * raw recording runs across all segments. Start comes first, BeforeInit ahead of each
 * InternalInit, and Finish after the last finalize; only then does Samples have anything to
 * return. The output is chosen through environment variables of the test process itself.
 */
#include "recording.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <iterator>

#include "capture_analysis.h"
#include "pulse_server.h"

namespace listening {

namespace {

bool OnPath(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // The bound includes the length, so the last entry is handled like the others: "/usr/bin:/bin"
  // has 13 characters, at goes 0, 9, 14 and the loop ends.
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    if (access((dirs.substr(at, end - at) + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::vector<float> ReadFloats(const std::string& path, size_t skipBytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as no bytes. The check also keeps the unsigned subtraction
  // below from wrapping.
  if (bytes.size() < skipBytes) return {};
  // Rounds down to whole pairs of floats, so a frame cut off at the end is dropped: 30 bytes hold
  // 7 floats, and 6 are kept.
  std::vector<float> samples((bytes.size() - skipBytes) / sizeof(float) / 2 * 2);
  std::memcpy(samples.data(), bytes.data() + skipBytes, samples.size() * sizeof(float));
  return samples;
}

}  // namespace

// Also used in the parameterized tests' names, where gtest accepts only letters, digits and
// underscores.
const char* OutputName(Output output) {
  switch (output) {
    case Output::kWav: return "wav";
    case Output::kPulseAudio: return "PulseAudio";
    case Output::kPipeWire: return "PipeWire";
  }
  return "?";
}

// Empty when the output can run, as wav always can; otherwise the reason for the skip, such as
// "parec, pactl not installed".
std::string MissingFor(Output output) {
  std::vector<const char*> needs;
  if (output == Output::kPulseAudio) needs = {"pulseaudio", "parec", "pactl"};
  if (output == Output::kPipeWire) needs = {"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "parec", "pactl"};
  std::string missing;
  for (const char* name : needs) {
    if (!OnPath(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  return missing.empty() ? "" : missing + " not installed";
}

Recording::Recording(Output output, std::string dir) : output_(output), dir_(std::move(dir)) {}

// Defined here, where PulseServer is a complete type, as destroying server_ needs.
Recording::~Recording() = default;

std::string Recording::WavPath(int segment) const { return dir_ + "/heard." + std::to_string(segment) + ".wav"; }

bool Recording::Start(std::string* error) {
  unsetenv("RAVOZEZUZ_WAV_SPEED");
  // No server for wav: server_ stays null, which FramesNow relies on.
  if (output_ == Output::kWav) return true;
  const auto flavour = output_ == Output::kPipeWire ? pulse_test::Flavour::kPipeWire : pulse_test::Flavour::kPulseAudio;
  server_ = std::make_unique<pulse_test::PulseServer>(dir_, flavour);
  if (!server_->Start(*error)) return false;
  for (const std::string& entry : server_->ClientEnv()) {
    // Split at the first equals sign, so a value may contain more of them.
    const size_t equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  setenv("RAVOZEZUZ_AUDIO", output_ == Output::kPipeWire ? "pipewire" : "pulse", 1);
  if (!server_->StartRecording(dir_ + "/heard.raw", *error)) return false;
  // An idle null sink renders ahead and settles to the recorder's latency
  // only after a while: until then what is heard comes later and later.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return true;
}

// The servers need nothing here: their variables are set once in Start and hold for every segment.
void Recording::BeforeInit(int segment) {
  if (output_ == Output::kWav) setenv("RAVOZEZUZ_AUDIO", ("wav:" + WavPath(segment)).c_str(), 1);
}

// Each wav file begins with its segment, so the search for the mark starts at 0 there.
int64_t Recording::FramesNow() const { return server_ ? capture::FramesWritten(dir_ + "/heard.raw") : 0; }

bool Recording::Finish(int segments, std::string* error) {
  heard_.clear();
  if (output_ == Output::kWav) {
    constexpr size_t kWavHeaderBytes = 58;  // the wav output's RIFF, fmt, fact and data headers
    for (int n = 0; n < segments; ++n) heard_.push_back(ReadFloats(WavPath(n), kWavHeaderBytes));
  } else {
    // FinalizeAll returns before its last sound and ramp are heard; they
    // reach the recorder a server's period and the recorder's latency on.
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeardAfterFinishMs));
    // Stopped before the file is read, so that the read does not race the recorder.
    server_->StopRecording();
    heard_.push_back(ReadFloats(dir_ + "/heard.raw", 0));
  }
  // One empty segment fails the whole run. Only missing samples count: recorded silence passes
  // here.
  for (const auto& samples : heard_) {
    if (samples.empty()) {
      *error = std::string("nothing was recorded from ") + OutputName(output_);
      return false;
    }
  }
  return true;
}

const std::vector<float>& Recording::Samples(int segment) const {
  // The servers' segments share one vector, and are told apart by the frame each mark is searched
  // from.
  return heard_[output_ == Output::kWav ? static_cast<size_t>(segment) : 0];
}

}  // namespace listening
