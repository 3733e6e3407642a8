// Plays one file to a private sound server with the sample player, sox `play`
// and ogg123 in turn, round after round, and reports for each: CPU time per
// second of playback, time from process start to the first audible block on
// the server's monitor, and peak resident memory.
//
//   bench_live_playback --player PATH --file F.ogg --seconds S [--rounds N] [--logs DIR]
//
// PULSE_SERVER (and PULSE_CLIENTCONFIG) must name the server; its sink's
// monitor is "bench.monitor".
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "level_recorder.h"

namespace {

struct Contender {
  std::string name;
  bench::ChildSpec spec;
  bool quitsWithKey = false;  // the sample player plays until told to stop
};

struct Sample {
  double cpuPercent, startupMs, peakMiB;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

constexpr double kAudibleDbfs = -54.0;

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that has ended takes no keys
  std::string player, file, logs = ".";
  double seconds = 0.0;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--file") file = value;
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--rounds") rounds = std::stoi(value);
    else if (key == "--logs") logs = value;
  }
  if (player.empty() || file.empty() || seconds <= 0.0) {
    std::fprintf(stderr, "usage: %s --player PATH --file F.ogg --seconds S [--rounds N] [--logs DIR]\n",
                 argv[0]);
    return 2;
  }

  std::vector<Contender> contenders(3);
  contenders[0].name = "davoridud_eravav";
  contenders[0].spec.argv = {player, file};
  contenders[0].spec.env = {"SDL_AUDIODRIVER=pulseaudio"};
  contenders[0].quitsWithKey = true;
  contenders[1].name = "sox play";
  contenders[1].spec.argv = {"play", "-q", file};
  contenders[1].spec.env = {"AUDIODEV=pulse"};
  contenders[2].name = "ogg123";
  contenders[2].spec.argv = {"ogg123", "-q", "-d", "pulse", file};

  bench::LevelRecorder recorder;
  std::string error;
  if (!recorder.Start("bench.monitor", &error)) {
    std::fprintf(stderr, "recorder: %s\n", error.c_str());
    return 1;
  }
  // A fresh null sink runs ahead of real time at first; let it settle.
  bench::SleepUntil(bench::MonotonicSeconds() + 2.0);

  std::vector<std::vector<Sample>> samples(contenders.size());
  std::printf("round  %-18s %9s %11s %9s\n", "program", "cpu %", "start ms", "peak MiB");
  for (int round = 1; round <= rounds; ++round) {
    for (size_t c = 0; c < contenders.size(); ++c) {
      Contender& who = contenders[c];
      const std::string tag = logs + "/live-" + std::to_string(round) + "-" + std::to_string(c);
      who.spec.stdoutPath = tag + ".out";
      who.spec.stderrPath = tag + ".err";
      who.spec.pipeStdin = who.quitsWithKey;
      const bench::Child child = bench::StartChild(who.spec, &error);
      if (child.pid < 0) {
        std::fprintf(stderr, "%s: %s\n", who.name.c_str(), error.c_str());
        return 1;
      }
      if (who.quitsWithKey) {
        bench::SleepUntil(child.startSeconds + seconds + 0.5);
        bench::SendKeys(child, "q");
      }
      const bench::ChildUsage usage = bench::WaitChild(child, child.startSeconds + seconds + 20.0);
      bench::SleepUntil(bench::MonotonicSeconds() + 0.5);  // let the last blocks arrive
      const double startup = recorder.FirstAudibleAfter(child.startSeconds, kAudibleDbfs);
      const Sample s{100.0 * usage.cpuSeconds / seconds, startup * 1000.0,
                     static_cast<double>(usage.peakRssKiB) / 1024.0};
      samples[c].push_back(s);
      std::printf("%5d  %-18s %9.2f %11.0f %9.1f%s\n", round, who.name.c_str(), s.cpuPercent,
                  s.startupMs, s.peakMiB, usage.exited ? "" : "  (killed at deadline)");
      std::fflush(stdout);
      bench::SleepUntil(bench::MonotonicSeconds() + 1.0);  // silence between runs
    }
  }
  recorder.Stop();

  std::printf("\n| program | CPU (%% of a core) | start-up to first sound (ms) | peak RSS (MiB) |\n");
  std::printf("|---|---|---|---|\n");
  for (size_t c = 0; c < contenders.size(); ++c) {
    std::vector<double> cpu, start, rss;
    for (const Sample& s : samples[c]) {
      cpu.push_back(s.cpuPercent);
      start.push_back(s.startupMs);
      rss.push_back(s.peakMiB);
    }
    std::printf("| %s | %.2f | %.0f | %.1f |\n", contenders[c].name.c_str(), Median(cpu),
                Median(start), Median(rss));
  }
  return 0;
}
