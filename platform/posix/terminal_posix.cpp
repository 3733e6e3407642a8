#include "terminal_posix.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// Read by signal handlers: set up before any handler is installed.
termios g_saved{};
termios g_raw{};
volatile sig_atomic_t g_haveSaved = 0;  // g_saved holds the mode to come back to
volatile sig_atomic_t g_rawWanted = 0;  // raw mode is ours to keep (not stopped)
volatile sig_atomic_t g_catchStop = 0;  // SIGTSTP was not ignored at start

// Every signal whose default action ends the process and that a handler can
// catch: the keys' and kill's, a reader of the output gone (SIGPIPE),
// timers and limits, and crashes (the library's included).
const int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                              SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGSYS};

// Everything below runs in signal handlers too: async-signal-safe calls only.
// A terminal that is not our controlling one has no foreground to check.
bool InBackground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground != -1 && foreground != getpgrp();
}

// Not from the background: a background job found the terminal restored
// when it was stopped, and changing it now would stop the process again
// (SIGTTOU) instead of letting it end.
void RestoreTerminal() {
  if (g_haveSaved && !InBackground()) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Restores the terminal, then lets the signal's default action happen once
// the handler returns (the re-raised signal stays blocked until then), so
// the parent sees the process end, or stop, by that very signal.
void RestoreAndRedeliver(int sig) {
  const int savedErrno = errno;
  RestoreTerminal();
  SetHandler(sig, SIG_DFL);
  raise(sig);
  errno = savedErrno;
}

void OnContinue(int) {
  const int savedErrno = errno;
  if (g_catchStop) SetHandler(SIGTSTP, RestoreAndRedeliver);
  // Back in the foreground: raw mode again. A background process leaves the
  // terminal alone (changing it would stop the process again).
  if (g_rawWanted && !InBackground()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  }
  errno = savedErrno;
}

void RestoreAtExit() {
  g_rawWanted = 0;
  RestoreTerminal();
}

// Leaves a signal that was ignored when the program started ignored
// (nohup, for one).
bool InstallUnlessIgnored(int sig, void (*handler)(int)) {
  struct sigaction old{};
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return false;
  SetHandler(sig, handler);
  return true;
}

}  // namespace

bool EnterRawMode() {
  static bool entered = false;
  if (entered) return true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  entered = true;
  g_haveSaved = 1;

  g_raw = g_saved;
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
  // No flow control: Ctrl+S would stop the output, and the next status line
  // would then hold the only thread in its write, deaf to every key. Ctrl+S
  // and Ctrl+Q arrive as keys instead, which the player drops. Clearing IXON
  // also restarts output a Ctrl+S typed before the start had stopped.
  g_raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;

  std::atexit(RestoreAtExit);
  for (const int sig : kEndingSignals) InstallUnlessIgnored(sig, RestoreAndRedeliver);
  g_catchStop = InstallUnlessIgnored(SIGTSTP, RestoreAndRedeliver) ? 1 : 0;
  SetHandler(SIGCONT, OnContinue);

  g_rawWanted = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
  return true;
}

void EndBySignal(int sig) {
  g_rawWanted = 0;
  RestoreTerminal();
  SetHandler(sig, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal that does not end the process by default
}

}  // namespace platform
