// Runs a program in a real pseudo-terminal, as an interactive shell would:
// the program gets a process group of its own in the terminal's foreground,
// so Ctrl+C, Ctrl+Z and job-control stops reach it as they would a job.
// Reusable by any end-to-end test that types keys and reads output.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::string cwd;                // empty: the test's own
};

struct ExitStatus {
  bool exited = false;  // ended through exit (code below)
  int code = -1;
  int signal = 0;       // the signal that ended it, else 0
};

class PtySession {
 public:
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();  // kills what is still running

  // Starts the program; false (with error() set) when that failed.
  bool Start(const SpawnOptions& options);

  // Writes bytes as if typed.
  bool Write(std::string_view bytes);

  // Reads output until `needle` appears after the mark, then moves the mark
  // past it. False on timeout or end of output.
  bool WaitFor(std::string_view needle, int timeoutMs = 5000);

  // Reads what output comes within timeoutMs.
  void Drain(int timeoutMs);

  // Waits for the program to end, reading its output to the end.
  std::optional<ExitStatus> WaitExit(int timeoutMs = 5000);

  // The terminal's current mode (the pty's one side shares it).
  std::optional<termios> TerminalMode() const;

  // Polls the mode until pred(mode) holds; false on timeout.
  template <typename Pred>
  bool WaitForMode(Pred pred, int timeoutMs = 5000);

  // Sends a signal to the program (its process group, as the terminal does).
  bool Signal(int sig);

  // Whether the program is stopped (Ctrl+Z, SIGSTOP).
  bool Stopped() const;

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }
  pid_t programPid() const { return program_; }

 private:
  bool ReadOnce(int timeoutMs);  // false at end of output
  bool PollMode(bool (*test)(const termios&, const void*), const void* ctx, int timeoutMs);

  int master_ = -1;
  pid_t shell_ = -1;    // the session leader that waits for the program
  pid_t program_ = -1;  // the program, leader of its own process group
  bool reaped_ = false;
  bool outputEnded_ = false;
  std::string output_;
  size_t mark_ = 0;
  std::string error_;
};

template <typename Pred>
bool PtySession::WaitForMode(Pred pred, int timeoutMs) {
  return PollMode([](const termios& t, const void* p) { return (*static_cast<const Pred*>(p))(t); },
                  &pred, timeoutMs);
}

// Output as the terminal shows it: each "\n" written becomes "\r\n".
std::string OnTerminal(std::string_view text);

}  // namespace e2e
