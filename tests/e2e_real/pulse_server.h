// A private PulseAudio server for a test: one null sink, reachable only
// through a unix socket in the test's folder, and a recorder on the sink's
// monitor writing raw 32-bit float stereo at 48 kHz to a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pulse_test {

class PulseServer {
 public:
  explicit PulseServer(std::string dir);  // an existing, empty folder
  ~PulseServer();                          // stops both
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server and waits until it takes clients (false, with the
  // reason, when it did not within 5 s).
  bool Start(std::string& error);
  // Ends it at once, as a crash would (the recorder goes with it).
  void Kill();
  // Takes the sink away, as an unplugged device goes (the recorder goes
  // with it), and brings it back. False, with the reason, when pactl failed.
  bool RemoveSink(std::string& error);
  bool AddSink(std::string& error);
  // What a client needs in its environment to reach the server.
  std::vector<std::string> ClientEnv() const;

  // Records the sink's monitor into `path` until StopRecording.
  bool StartRecording(const std::string& path, std::string& error);
  void StopRecording();

 private:
  std::string dir_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace pulse_test
