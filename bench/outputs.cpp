// The sample player through each of several of its outputs under one sound
// server, in turn, round after round (the order turning each round): time
// from exec to the first audible sample at the server's monitor, the
// process's CPU and the server's CPU spent on it per second of playback, and
// peak resident memory; medians, and ratios against the last output given.
//
//   bench_outputs --player PATH --file F.ogg --seconds S --server-pids PID,PID...
//                 --outputs pipewire,pulse [--rounds N] [--logs DIR] [--no-recorder 1]
//
// Each output is a RAVOZEZUZ_AUDIO value ("pipewire:512" too). PULSE_SERVER
// must name the server (its sink's monitor "bench.monitor" is recorded),
// and the outputs tried must find it. With --no-recorder nothing records
// (no start-up figure): under PipeWire a recorder is one more client the
// graph wakes every period, and its share of the server's CPU grows with
// the period the player asks for.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "contenders.h"
#include "level_recorder.h"

namespace {

constexpr double kAudibleDbfs = -54.0;

struct Samples {
  std::vector<double> startupMs, cpuPercent, serverPercent, totalPercent, peakMiB;
};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) parts.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

double ServerCpuSeconds(const std::vector<pid_t>& server) {
  double sum = 0.0;
  for (const pid_t pid : server) sum += bench::ProcessCpuSeconds(pid);
  return sum;
}

void Row(const char* what, const std::vector<Samples>& s, std::vector<double> Samples::*field, const char* format) {
  const double base = bench::Median(s.back().*field);
  std::printf("| %s |", what);
  for (const Samples& one : s) {
    const double m = bench::Median(one.*field);
    std::printf(" ");
    std::printf(format, m);
    if (&one != &s.back() && base > 0.0) std::printf(" (%.2f x)", m / base);
    std::printf(" |");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string player, file, logs = ".";
  std::vector<std::string> outputs;
  double seconds = 0.0;
  int rounds = 5;
  bool record = true;
  std::vector<pid_t> server;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--file") file = value;
    else if (key == "--seconds") seconds = std::stod(value);
    else if (key == "--rounds") rounds = std::stoi(value);
    else if (key == "--logs") logs = value;
    else if (key == "--outputs") outputs = Split(value);
    else if (key == "--no-recorder") record = value != "1";
    else if (key == "--server-pids") {
      for (const std::string& pid : Split(value)) server.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  if (player.empty() || file.empty() || seconds <= 0.0 || server.empty() || outputs.size() < 2) {
    std::fprintf(stderr,
                 "usage: %s --player PATH --file F.ogg --seconds S --server-pids PID,PID... "
                 "--outputs A,B[,...] [--rounds N] [--logs DIR] [--no-recorder 1]\n",
                 argv[0]);
    return 2;
  }

  std::vector<bench::Contender> players(outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    players[i].name = outputs[i];
    players[i].spec.argv = {player, file};
    players[i].spec.env = {"RAVOZEZUZ_AUDIO=" + outputs[i]};
    players[i].quitsWithKey = true;
  }
  bench::LevelRecorder recorder;
  if (record && !recorder.Start("bench.monitor")) return 1;

  std::vector<Samples> samples(players.size());
  std::printf("round  %-18s %9s %9s %11s %9s\n", "output", "cpu %", "server %", "start ms", "peak MiB");
  for (int round = 1; round <= rounds; ++round) {
    // The server's idle rate (the recorder alone) is one more turn of the
    // round, as long as a run, and is taken off each run's.
    struct Run {
      size_t who;
      bench::ChildUsage usage;
      double startupMs, serverSeconds, span;
    };
    std::vector<Run> runs;
    double idleRate = 0.0;
    for (size_t turn = 0; turn <= players.size(); ++turn) {
      const size_t c = (turn + static_cast<size_t>(round) - 1) % (players.size() + 1);
      const double t0 = bench::MonotonicSeconds();
      const double server0 = ServerCpuSeconds(server);
      if (c == players.size()) {
        bench::SleepUntil(t0 + seconds + 1.0);
        idleRate = (ServerCpuSeconds(server) - server0) / (bench::MonotonicSeconds() - t0);
        continue;
      }
      double start = 0.0;
      const bench::ChildUsage usage = bench::PlayOnce(
          players[c], seconds, logs + "/outputs-" + std::to_string(round) + "-" + std::to_string(c), &start);
      bench::SleepUntil(bench::MonotonicSeconds() + 0.5);  // let the last blocks arrive
      const double serverSeconds = ServerCpuSeconds(server) - server0;
      const double span = bench::MonotonicSeconds() - t0;
      const bench::Recording rec = record ? recorder.Snapshot() : bench::Recording{};
      const long first = record ? bench::FirstWindowAbove(rec, start, kAudibleDbfs) : -1;
      runs.push_back({c, usage, first < 0 ? -1.0 : (rec.times[first] - start) * 1000.0, serverSeconds, span});
      bench::SleepUntil(bench::MonotonicSeconds() + 1.0);  // silence between runs
    }
    for (const Run& r : runs) {
      Samples& s = samples[r.who];
      s.startupMs.push_back(r.startupMs);
      s.cpuPercent.push_back(100.0 * r.usage.cpuSeconds / seconds);
      s.serverPercent.push_back(100.0 * (r.serverSeconds - idleRate * r.span) / seconds);
      s.totalPercent.push_back(s.cpuPercent.back() + s.serverPercent.back());
      s.peakMiB.push_back(static_cast<double>(r.usage.peakRssKiB) / 1024.0);
      std::printf("%5d  %-18s %9.2f %9.2f %11.0f %9.1f%s\n", round, players[r.who].name.c_str(),
                  s.cpuPercent.back(), s.serverPercent.back(), s.startupMs.back(), s.peakMiB.back(),
                  r.usage.exited ? "" : "  (killed at deadline)");
    }
    std::printf("%5d  %-18s %19.2f\n", round, "(server idle)", 100.0 * idleRate);
    std::fflush(stdout);
  }
  if (record) recorder.Stop();

  std::printf("\nMedians of %d rounds (ratios against %s):\n\n|", rounds, outputs.back().c_str());
  for (const std::string& o : outputs) std::printf(" | RAVOZEZUZ_AUDIO=%s", o.c_str());
  std::printf(" |\n|---|");
  for (size_t i = 0; i < outputs.size(); ++i) std::printf("---|");
  std::printf("\n");
  if (record) Row("exec -> first audible sample (ms)", samples, &Samples::startupMs, "%.0f");
  Row("CPU per second of playback, the process (% of a core)", samples, &Samples::cpuPercent, "%.2f");
  Row("server CPU per second while serving it (% of a core)", samples, &Samples::serverPercent, "%.2f");
  Row("process + server CPU (% of a core)", samples, &Samples::totalPercent, "%.2f");
  Row("peak RSS (MiB)", samples, &Samples::peakMiB, "%.1f");
  return 0;
}
