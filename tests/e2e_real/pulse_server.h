// A private sound server for a test: one null sink, reachable only through
// unix sockets in the test's folder, and a recorder on the sink's monitor
// writing raw 32-bit float stereo at 48 kHz to a file. Either PulseAudio,
// or PipeWire with WirePlumber and its server for PulseAudio's clients (the
// recorder and pactl are such clients).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pulse_test {

enum class Flavour { kPulseAudio, kPipeWire };

// "PulseAudio" or "PipeWire", for test names.
const char* FlavourName(Flavour flavour);

class PulseServer {
 public:
  // `dir`: an existing, empty folder.
  explicit PulseServer(std::string dir, Flavour flavour = Flavour::kPulseAudio);
  ~PulseServer();  // stops all it started
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it takes clients and its sink is the
  // default (false, with the reason, when it did not within 5 s).
  bool Start(std::string& error);
  // Ends it at once, as a crash would (the recorder goes with it; under
  // PipeWire the daemon, and its session manager and pulse server after it).
  void Kill();
  // Takes the sink away, as an unplugged device goes (the recorder goes
  // with it), and brings it back. False, with the reason, when pactl failed.
  bool RemoveSink(std::string& error);
  bool AddSink(std::string& error);
  // What a client needs in its environment to reach the server, and this
  // server only: under PulseAudio no PipeWire daemon is found.
  std::vector<std::string> ClientEnv() const;

  // Under PipeWire: whether a stream of PipeWire's own with that node name
  // is in the graph (not one its pulse server made for a PulseAudio client).
  bool HasNativeStream(const std::string& name);

  // Records the sink's monitor into `path` until StopRecording.
  bool StartRecording(const std::string& path, std::string& error);
  void StopRecording();

 private:
  bool StartPipeWire(std::string& error);
  std::vector<std::string> ServerEnv() const;

  std::string dir_;
  Flavour flavour_;
  pid_t server_ = -1;  // pulseaudio, or the PipeWire daemon
  std::vector<pid_t> helpers_;  // PipeWire's session manager and pulse server
  pid_t bus_ = -1;  // the session bus WirePlumber needs
  pid_t recorder_ = -1;
};

// This process's environment set to reach the server (and RAVOZEZUZ_AUDIO
// unset, so that the library chooses as on a user's machine), as it was
// after.
class ClientEnvironment {
 public:
  explicit ClientEnvironment(const PulseServer& server);
  ~ClientEnvironment();
  ClientEnvironment(const ClientEnvironment&) = delete;
  ClientEnvironment& operator=(const ClientEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace pulse_test
