// Dropouts under load: each program plays a steady noise file (no silence
// of its own) while every core is kept busy by as many spinning processes
// at normal priority; any stretch of 50 ms or more at the server's monitor
// with no sample above -54 dBFS, between the first and the last sound, is
// a dropout.
//
//   bench_dropout --player PATH --file NOISE.ogg --seconds S [--logs DIR]
//
// PULSE_SERVER (and PULSE_CLIENTCONFIG) must name the server; its sink's
// monitor is "bench.monitor".
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "contenders.h"
#include "level_recorder.h"

namespace {

constexpr double kQuietDbfs = -54.0;
constexpr double kDropoutSeconds = 0.05;

std::vector<pid_t> StartSpinners() {
  std::vector<pid_t> pids;
  for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopSpinners(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) kill(pid, SIGKILL);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string player, file, logs = ".";
  double seconds = 0.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--file") file = value;
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--logs") logs = value;
  }
  if (player.empty() || file.empty() || seconds <= 0.0) {
    std::fprintf(stderr, "usage: %s --player PATH --file NOISE.ogg --seconds S [--logs DIR]\n",
                 argv[0]);
    return 2;
  }
  bench::LevelRecorder recorder;
  if (!recorder.Start("bench.monitor")) return 1;

  std::printf("| program | played (s) | dropouts >= 50 ms | longest quiet stretch (ms) |\n"
              "|---|---|---|---|\n");
  std::vector<bench::Contender> contenders = bench::MakeContenders(player, file);
  for (size_t c = 0; c < contenders.size(); ++c) {
    const std::vector<pid_t> spinners = StartSpinners();
    double start = 0.0;
    const bench::ChildUsage usage = bench::PlayOnce(
        contenders[c], seconds, logs + "/dropout-" + std::to_string(c), &start);
    StopSpinners(spinners);
    bench::SleepUntil(bench::MonotonicSeconds() + 0.5);
    const bench::Recording rec = recorder.Snapshot();
    const float quiet = static_cast<float>(std::pow(10.0, kQuietDbfs / 20.0));
    const long first = bench::FirstWindowAbove(rec, start, kQuietDbfs);
    long last = -1;
    for (long w = first < 0 ? 0 : first; w < static_cast<long>(rec.windows.size()); ++w) {
      if (rec.windows[static_cast<size_t>(w)].peak >= quiet) last = w;
    }
    int dropouts = 0;
    double longest = 0.0;
    for (long w = first, run = 0; first >= 0 && w <= last; ++w) {
      if (rec.windows[static_cast<size_t>(w)].peak < quiet) {
        ++run;
        continue;
      }
      const double span = static_cast<double>(run) * bench::kWindowSeconds;
      if (span >= kDropoutSeconds) ++dropouts;
      longest = std::max(longest, span);
      run = 0;
    }
    const double played = first < 0 ? 0.0 : rec.times[static_cast<size_t>(last)] -
                                                 rec.times[static_cast<size_t>(first)];
    std::printf("| %s | %.1f | %d | %.1f |%s\n", contenders[c].name.c_str(), played, dropouts,
                longest * 1e3, usage.exited ? "" : " (killed at deadline)");
    std::fflush(stdout);
    bench::SleepUntil(bench::MonotonicSeconds() + 1.0);
  }
  recorder.Stop();
  return 0;
}
