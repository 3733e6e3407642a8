#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait for ever".
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The pointers refer into `strings`, which must outlive the result and stay unchanged. The closing
// null is what execve() needs to find the end.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the forked session leader: start the program as the terminal's
// foreground job, report its pid, wait for it and end the same way it did.
[[noreturn]] void RunAsShell(const SpawnOptions& options, char* const* argv, char* const* envp,
                             int pidPipe) {
  // Ending by the program's signal must not leave core files about.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const pid_t program = fork();
  if (program == 0) {
    // Done here and again in the parent, so the group exists whichever process runs first.
    setpgid(0, 0);
    // Taking the foreground from the background would stop us: ignore that.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
    // An ignored signal stays ignored across execve(), so the default is put back before the
    // program starts.
    signal(SIGTTOU, SIG_DFL);
    // A failed chdir or execve ends with 127, the shell's convention. The pid is reported
    // regardless, so this shows up in WaitExit() rather than in Start().
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  if (program < 0) _exit(127);
  setpgid(program, program);
  (void)!write(pidPipe, &program, sizeof program);
  close(pidPipe);
  int status = 0;
  // Without WUNTRACED a stopped program does not end this wait; Ctrl+Z leaves the leader waiting.
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  // Dying of the same signal lets the test's waitpid() see a signal death. The handler is reset
  // and the signal unblocked so that it takes effect; 128 + sig is the fallback if the process
  // survives.
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

// The negative pid reaches the program's whole group, including children that stayed in it. The
// leader is then killed and reaped so that no zombie remains.
PtySession::~PtySession() {
  if (shell_ > 0 && !reaped_) {
    if (program_ > 0) kill(-program_, SIGKILL);
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::Start(const SpawnOptions& options) {
  int pidPipe[2];
  // Close-on-exec keeps the pipe out of the program that is started.
  if (pipe2(pidPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv = CStrings(options.argv);
  std::vector<char*> envp = CStrings(options.env);
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  shell_ = forkpty(&master_, nullptr, nullptr, &size);
  if (shell_ == 0) {
    close(pidPipe[0]);
    RunAsShell(options, argv.data(), envp.data(), pidPipe[1]);
  }
  // This copy of the write end must go before the read below; otherwise a leader that dies without
  // writing would leave the read waiting for ever instead of returning 0.
  close(pidPipe[1]);
  if (shell_ < 0) {
    close(pidPipe[0]);
    error_ = std::string("forkpty: ") + std::strerror(errno);
    return false;
  }
  ssize_t got;
  while ((got = read(pidPipe[0], &program_, sizeof program_)) < 0 && errno == EINTR) {
  }
  close(pidPipe[0]);
  if (got != sizeof program_) {
    error_ = "the program could not be started";
    return false;
  }
  return true;
}

bool PtySession::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True means "not at the end yet", also when the timeout passed with nothing read; callers check
// their own deadline.
bool PtySession::ReadOnce(int timeoutMs) {
  if (outputEnded_) return false;
  pollfd pfd{master_, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {  // EIO: every holder of the terminal is gone
    outputEnded_ = true;
    return false;
  }
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool PtySession::WaitFor(std::string_view needle, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Searches again from the mark after each read, so a needle split between two reads is still
    // found.
    const size_t at = output_.find(needle, mark_);
    if (at != std::string::npos) {
      mark_ = at + needle.size();
      return true;
    }
    if (outputEnded_ || MsLeft(deadline) == 0) return false;
    ReadOnce(MsLeft(deadline));
  }
}

void PtySession::Drain(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!outputEnded_ && MsLeft(deadline) > 0) ReadOnce(MsLeft(deadline));
}

std::optional<ExitStatus> PtySession::WaitExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (!reaped_) {
    const pid_t done = waitpid(shell_, &status, WNOHANG);
    if (done == shell_) {
      reaped_ = true;
      break;
    }
    if (MsLeft(deadline) == 0) return std::nullopt;
    // Keep reading, or a program with much to say blocks on a full terminal.
    if (!ReadOnce(10)) usleep(10000);
  }
  // Output can still sit in the terminal after the leader has been reaped; this collects it, for
  // at most a second.
  Drain(1000);
  ExitStatus result;
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::optional<termios> PtySession::TerminalMode() const {
  termios mode{};
  if (tcgetattr(master_, &mode) != 0) return std::nullopt;
  return mode;
}

// Takes a plain function and a context pointer so that the template in the header can pass any
// predicate while the loop stays here. Reading between checks also keeps the program from blocking
// on its output.
bool PtySession::PollMode(bool (*test)(const termios&, const void*), const void* ctx,
                          int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const auto mode = TerminalMode();
    if (mode && test(*mode, ctx)) return true;
    if (MsLeft(deadline) == 0) return false;
    ReadOnce(5);
  }
}

// The guard matters: with program_ still -1, the negated pid would be 1, a different process.
bool PtySession::Signal(int sig) { return program_ > 0 && kill(-program_, sig) == 0; }

bool PtySession::Stopped() const {
  std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
  std::string line;
  std::getline(stat, line);
  // pid (comm) state ...: comm may hold spaces, so look after the last ')'.
  const size_t paren = line.rfind(')');
  // In "42 (a b) T 1" the state letter stands two places after the last parenthesis; 'T' means
  // stopped.
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T';
}

// Expects bare "\n": text that already holds "\r\n" would come out as "\r\r\n".
std::string OnTerminal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace e2e
