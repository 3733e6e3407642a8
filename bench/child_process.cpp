/*
 * Runs one program as a child process and reads back what it cost in CPU time, memory and wall
 * time. StartChild forks and wires up the standard descriptors, SendKeys writes to the stdin pipe,
 * and WaitChild reaps the child and closes the parent's pipe ends, so a started Child is to be
 * waited for exactly once. Start times, sleeps and deadlines share the CLOCK_MONOTONIC scale of
 * MonotonicSeconds, so they can be added and compared directly.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepUntil(double monotonicSeconds) {
  const double left = monotonicSeconds - MonotonicSeconds();
  if (left <= 0.0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(left);
  ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
  // nanosleep writes the unslept remainder back into ts, so after a signal only the rest is slept.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

double ProcessCpuSeconds(pid_t pid) {
  // A process's own CPU clock counts every thread it has had, to the
  // nanosecond; /proc's counts are whole clock ticks (10 ms), too coarse for
  // a player or a server that spends 100 ms in 12 s.
  clockid_t clock{};
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; the fields follow its last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1.0;
  // Steps over ") " to field 3; eleven skips then leave utime (14) and stime (15) next, both in
  // clock ticks.
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  if (!fields) return -1.0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

int OpenOrNull(const std::string& path, int flags) {
  return open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
}

}  // namespace

Child StartChild(const ChildSpec& spec, std::string* error) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if ((spec.pipeStdin && pipe2(in, O_CLOEXEC) != 0) ||
      (spec.pipeStdout && pipe2(out, O_CLOEXEC) != 0)) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return {};
  }
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Child child;
  child.startSeconds = MonotonicSeconds();
  child.pid = fork();
  if (child.pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return {};
  }
  if (child.pid == 0) {
    const int stdinFd = spec.pipeStdin ? in[0] : OpenOrNull("", O_RDONLY);
    const int stdoutFd =
        spec.pipeStdout ? out[1] : OpenOrNull(spec.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
    const int stderrFd = OpenOrNull(spec.stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
    // The copies dup2 makes do not carry close-on-exec, so 0, 1 and 2 survive the exec while the
    // descriptors they came from close.
    dup2(stdinFd, 0);
    dup2(stdoutFd, 1);
    dup2(stderrFd, 2);
    for (const std::string& e : spec.env) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[0], argv.data());
    // Reached only when exec fails: the parent then sees an exit status of 127, not an error from
    // StartChild. _exit skips the stdio flush, which would write the parent's buffered output a
    // second time.
    _exit(127);
  }
  if (spec.pipeStdin) {
    // With a reading end still open here, writes would not fail once the child is gone.
    close(in[0]);
    child.stdinFd = in[1];
  }
  if (spec.pipeStdout) {
    close(out[1]);
    child.stdoutFd = out[0];
  }
  return child;
}

bool SendKeys(const Child& child, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(child.stdinFd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ChildUsage WaitChild(const Child& child, double deadlineSeconds) {
  ChildUsage usage;
  rusage ru{};
  int status = 0;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so that wait4 below can still collect its rusage.
    // With WNOHANG, waitid also returns 0 while the child runs, leaving si_pid 0, hence the pid
    // check.
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      usage.exited = true;
      break;
    }
    if (MonotonicSeconds() > deadlineSeconds) {
      kill(child.pid, SIGKILL);
      break;
    }
    SleepUntil(MonotonicSeconds() + 0.005);
  }
  wait4(child.pid, &status, 0, &ru);
  // To the microsecond, its waited-for children included.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  // A killed child reports 0 CPU seconds, though its status and peak RSS are still filled in.
  usage.cpuSeconds = usage.exited ? seconds(ru.ru_utime) + seconds(ru.ru_stime) : 0.0;
  usage.wallSeconds = MonotonicSeconds() - child.startSeconds;
  usage.status = status;
  usage.peakRssKiB = ru.ru_maxrss;
  if (child.stdinFd >= 0) close(child.stdinFd);
  if (child.stdoutFd >= 0) close(child.stdoutFd);
  return usage;
}

}  // namespace bench
