// Plays one file to a private sound server with the sample player, sox `play`,
// ogg123 and the floor players given in turn, round after round (the order
// turning each round), and reports for each: time from exec to the first
// audible sample at the server's monitor, the process's CPU and the server's
// CPU spent on it per second of playback, and peak resident memory; medians,
// and ratios against sox.
//
//   bench_live_playback --player PATH --file F.ogg --seconds S --server-pids PID,PID...
//                       [--rounds N] [--logs DIR] [--floor-pulse PATH] [--floor-pipewire PATH]
//                       [--tsv FILE --tag NAME]
//
// --tsv appends "tag, figure, program, median, worst" rows (worst: the
// highest of the rounds).
//
// PULSE_SERVER (and PULSE_CLIENTCONFIG) must name the server; its sink's
// monitor is "bench.monitor".
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "contenders.h"
#include "level_recorder.h"

namespace {

constexpr double kAudibleDbfs = -54.0;

struct Samples {
  std::vector<double> startupMs, cpuPercent, serverPercent, peakMiB;
};

// All of the server's processes (PipeWire's pulse server is three).
double ServerCpuSeconds(const std::vector<pid_t>& server) {
  double sum = 0.0;
  for (const pid_t pid : server) sum += bench::ProcessCpuSeconds(pid);
  return sum;
}

std::vector<pid_t> ParsePids(const std::string& list) {
  std::vector<pid_t> pids;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    pids.push_back(static_cast<pid_t>(std::stol(list.substr(at, end - at))));
    at = end + 1;
  }
  return pids;
}

void WriteTsv(const std::string& path, const std::string& tag,
              const std::vector<bench::Contender>& contenders, const std::vector<Samples>& s,
              const std::vector<Samples>& total) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  const auto row = [&](const char* figure, const std::vector<double>& v, const std::string& who) {
    if (v.empty()) return;
    out << tag << '\t' << figure << '\t' << who << '\t' << bench::Median(v) << '\t'
        << *std::max_element(v.begin(), v.end()) << '\n';
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const std::string& who = contenders[i].name;
    row("startup_ms", s[i].startupMs, who);
    row("cpu_pct", s[i].cpuPercent, who);
    row("server_cpu_pct", s[i].serverPercent, who);
    row("total_cpu_pct", total[i].cpuPercent, who);
    row("rss_mib", s[i].peakMiB, who);
  }
}

void Row(const char* what, const std::vector<Samples>& s,
         std::vector<double> Samples::*field, const char* format) {
  const double sox = bench::Median(s[1].*field);
  std::printf("| %s |", what);
  for (const Samples& one : s) {
    const double m = bench::Median(one.*field);
    std::printf(" ");
    std::printf(format, m);
    if (&one != &s[1] && sox > 0.0) std::printf(" (%.2f x sox)", m / sox);
    std::printf(" |");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that has ended takes no keys
  std::string player, base, file, logs = ".", tsv, tag = "-";
  bench::Floors floors;
  double seconds = 0.0;
  int rounds = 5;
  std::vector<pid_t> server;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--base") base = value;
    else if (key == "--file") file = value;
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--rounds") rounds = std::stoi(value);
    else if (key == "--logs") logs = value;
    else if (key == "--server-pids") server = ParsePids(value);
    else if (key == "--floor-pulse") floors.pulse = value;
    else if (key == "--floor-pipewire") floors.pipewire = value;
    else if (key == "--tsv") tsv = value;
    else if (key == "--tag") tag = value;
  }
  if (player.empty() || file.empty() || seconds <= 0.0 || server.empty()) {
    std::fprintf(stderr,
                 "usage: %s --player PATH --file F.ogg --seconds S --server-pids PID,PID... "
                 "[--rounds N] [--logs DIR] [--floor-pulse PATH] [--floor-pipewire PATH] [--base PLAYER] "
                 "[--tsv FILE --tag NAME]\n",
                 argv[0]);
    return 2;
  }

  std::vector<bench::Contender> contenders = bench::MakeContenders(player, file, floors, base);
  bench::LevelRecorder recorder;
  if (!recorder.Start("bench.monitor")) return 1;

  std::vector<Samples> samples(contenders.size());
  std::printf("round  %-18s %9s %9s %11s %9s\n", "program", "cpu %", "server %", "start ms",
              "peak MiB");
  for (int round = 1; round <= rounds; ++round) {
    // The server's idle rate (only the recorder attached) is measured as one
    // more turn of the round, as long as a run, and taken off each run's.
    struct Run {
      size_t who;
      bench::ChildUsage usage;
      double startupMs, serverSeconds, span;
    };
    std::vector<Run> runs;
    double idleRate = 0.0;
    for (size_t turn = 0; turn <= contenders.size(); ++turn) {
      const size_t c = (turn + static_cast<size_t>(round) - 1) % (contenders.size() + 1);
      const double t0 = bench::MonotonicSeconds();
      const double server0 = ServerCpuSeconds(server);
      if (c == contenders.size()) {
        bench::SleepUntil(t0 + seconds + 1.0);
        idleRate = (ServerCpuSeconds(server) - server0) / (bench::MonotonicSeconds() - t0);
        continue;
      }
      double start = 0.0;
      const bench::ChildUsage usage =
          bench::PlayOnce(contenders[c], seconds, logs + "/live-" + std::to_string(round) + "-" +
                                                      std::to_string(c), &start);
      bench::SleepUntil(bench::MonotonicSeconds() + 0.5);  // let the last blocks arrive
      const double serverSeconds = ServerCpuSeconds(server) - server0;
      const double span = bench::MonotonicSeconds() - t0;
      const bench::Recording rec = recorder.Snapshot();
      const long first = bench::FirstWindowAbove(rec, start, kAudibleDbfs);
      runs.push_back({c, usage, first < 0 ? -1.0 : (rec.times[first] - start) * 1000.0,
                      serverSeconds, span});
      bench::SleepUntil(bench::MonotonicSeconds() + 1.0);  // silence between runs
    }
    for (const Run& r : runs) {
      Samples& s = samples[r.who];
      s.startupMs.push_back(r.startupMs);
      s.cpuPercent.push_back(100.0 * r.usage.cpuSeconds / seconds);
      s.serverPercent.push_back(100.0 * (r.serverSeconds - idleRate * r.span) / seconds);
      s.peakMiB.push_back(static_cast<double>(r.usage.peakRssKiB) / 1024.0);
      std::printf("%5d  %-18s %9.2f %9.2f %11.0f %9.1f%s\n", round,
                  contenders[r.who].name.c_str(), s.cpuPercent.back(), s.serverPercent.back(),
                  s.startupMs.back(), s.peakMiB.back(),
                  r.usage.exited ? "" : "  (killed at deadline)");
    }
    std::printf("%5d  %-18s %19.2f\n", round, "(server idle)", 100.0 * idleRate);
    std::fflush(stdout);
  }
  recorder.Stop();

  std::printf("\nMedians of %d rounds:\n\n|", rounds);
  for (const bench::Contender& c : contenders) std::printf(" | %s", c.name.c_str());
  std::printf(" |\n|---|");
  for (size_t i = 0; i < contenders.size(); ++i) std::printf("---|");
  std::printf("\n");
  Row("exec -> first audible sample (ms)", samples, &Samples::startupMs, "%.0f");
  Row("CPU per second of playback, the process (% of a core)", samples, &Samples::cpuPercent,
      "%.2f");
  Row("server CPU per second while serving it (% of a core)", samples, &Samples::serverPercent,
      "%.2f");
  std::vector<Samples> total = samples;
  for (Samples& t : total) {
    for (size_t i = 0; i < t.cpuPercent.size(); ++i) t.cpuPercent[i] += t.serverPercent[i];
  }
  Row("process + server CPU (% of a core)", total, &Samples::cpuPercent, "%.2f");
  Row("peak RSS (MiB)", samples, &Samples::peakMiB, "%.1f");
  WriteTsv(tsv, tag, contenders, samples, total);
  return 0;
}
