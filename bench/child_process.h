// Starting a measured program and collecting what the kernel counted for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

double MonotonicSeconds();

struct ChildSpec {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // "KEY=value" added to this process's environment
  bool pipeStdin = false;        // else /dev/null
  bool pipeStdout = false;       // else stdoutPath (or /dev/null)
  std::string stdoutPath;
  std::string stderrPath;        // empty: /dev/null
};

struct Child {
  pid_t pid = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
  double startSeconds = 0.0;  // monotonic, taken just before fork
};

// Returns a child with pid -1 and a message in *error when it cannot start.
Child StartChild(const ChildSpec& spec, std::string* error);

struct ChildUsage {
  bool exited = false;      // false: killed at the deadline
  int status = 0;           // as waitpid reports it
  double cpuSeconds = 0.0;  // user + system (its waited-for children included)
  long peakRssKiB = 0;      // VmHWM
  double wallSeconds = 0.0;
};

// Waits until the child ends or the monotonic deadline passes (then kills it).
ChildUsage WaitChild(const Child& child, double deadlineSeconds);

// Writes all bytes to the child's standard input; false when it is gone.
bool SendKeys(const Child& child, const std::string& bytes);

void SleepUntil(double monotonicSeconds);

// The CPU time of a running process, all its threads' (user + system);
// negative when unreadable.
double ProcessCpuSeconds(pid_t pid);

}  // namespace bench
