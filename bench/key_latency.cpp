// Key -> heard: the sample player runs in a pseudo-terminal playing a steady
// noise BGM; keys are typed one at a time, each byte's write timed, and the
// change is found in the recording of the server's monitor:
//   mute, pause          the first 2.5 ms window 20 dB below the level before;
//   unmute, resume, SE   the first window with a sample above -54 dBFS (the
//                        SE is played over the muted BGM);
//   volume down, up      where the level, averaged over 20 ms, passes halfway
//                        (in dB) from the level before to the level after and
//                        stays past it for 20 ms (the noise's own 20 ms level
//                        wanders by about 0.15 dB; a step is about 1.2 dB).
// Also reported: the key's echo on the terminal (the player's own reaction)
// and, for mute and pause, how long the fall from -3 dB to -20 dB took (a
// ramp, not a cut).
//
//   bench_key_latency --player PATH --bgm NOISE.ogg --se SE.ogg [--presses N] [--log FILE]
//                     [--levels FILE] [--tsv FILE --tag NAME]
//
// --levels writes every key (time, name) and window (time, peak, RMS) as
// text, to look into a figure that seems off. --tsv appends "tag, key_ms,
// key, median, worst" rows.
//
// PULSE_SERVER (and PULSE_CLIENTCONFIG) must name the server; its sink's
// monitor is "bench.monitor".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contenders.h"
#include "level_recorder.h"

namespace {

constexpr double kAudibleDbfs = -54.0;
constexpr double kSettle = 0.6;  // seconds between keys: every change is over by then
constexpr size_t kStepWindows = 8;  // 20 ms

enum class Change { kFall, kRise, kStep, kNone };

struct Key {
  std::string name;   // empty: a key that only sets up the next one
  std::string bytes;
  Change change;
  double wait;        // seconds to the next key
};

struct Sent {
  const Key* key;
  double at;
};

// One round: each measured change, and the keys that put things back.
const std::vector<Key>& Round() {
  static const std::vector<Key> keys = {
      {"mute", "m", Change::kFall, kSettle},
      {"unmute", "m", Change::kRise, kSettle},
      {"pause", " ", Change::kFall, kSettle},
      {"resume", " ", Change::kRise, kSettle},
      {"volume down", "\x1b[B", Change::kStep, kSettle},
      {"volume up", "\x1b[A", Change::kStep, kSettle},
      {"", "m", Change::kNone, kSettle},
      {"SE over muted BGM", "s", Change::kRise, 0.8},
      {"", "m", Change::kNone, kSettle},
  };
  return keys;
}

// The player's terminal output with the time each read arrived.
struct Terminal {
  std::mutex mutex;
  std::string text;
  std::vector<std::pair<size_t, double>> reads;  // end offset, time
};

void Drain(int master, Terminal* term, std::ofstream* log) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return;  // EIO once the player has gone
    const double now = bench::MonotonicSeconds();
    std::lock_guard<std::mutex> lock(term->mutex);
    term->text.append(buf, static_cast<size_t>(n));
    term->reads.emplace_back(term->text.size(), now);
    log->write(buf, n);
  }
}

// Times of each "[KEY]" echo, in order.
std::vector<double> EchoTimes(Terminal* term) {
  std::lock_guard<std::mutex> lock(term->mutex);
  std::vector<double> times;
  size_t r = 0;
  for (size_t at = term->text.find("[KEY]"); at != std::string::npos;
       at = term->text.find("[KEY]", at + 1)) {
    while (r < term->reads.size() && term->reads[r].first < at + 5) ++r;
    if (r < term->reads.size()) times.push_back(term->reads[r].second);
  }
  return times;
}

struct Result {
  double heardMs = -1.0;
  double rampMs = -1.0;  // falls only
  double stepDb = 0.0;   // steps only
};

Result Measure(const bench::Recording& rec, const Sent& s) {
  Result out;
  const double before = bench::RmsBetween(rec, s.at - 0.3, s.at);
  long w = -1;
  switch (s.key->change) {
    case Change::kFall: {
      w = bench::FirstWindowRmsBelow(rec, s.at, before * 0.1);
      if (w < 0) break;
      long top = w;
      while (top > 0 && rec.windows[static_cast<size_t>(top - 1)].rms < before * 0.708) --top;
      out.rampMs = (rec.times[static_cast<size_t>(w)] - rec.times[static_cast<size_t>(top)]) * 1e3;
      break;
    }
    case Change::kRise:
      w = bench::FirstWindowAbove(rec, s.at, kAudibleDbfs);
      break;
    case Change::kStep: {
      const double after = bench::RmsBetween(rec, s.at + 0.4, s.at + s.key->wait - 0.02);
      out.stepDb = bench::ToDbfs(after) - bench::ToDbfs(before);
      const double mid = std::sqrt(before * after);
      const bool down = after < before;
      const auto past = [&](size_t i) {
        double sum = 0.0;
        for (size_t j = i + 1 - kStepWindows; j <= i; ++j) {
          sum += double(rec.windows[j].rms) * rec.windows[j].rms;
        }
        const double level = std::sqrt(sum / kStepWindows);
        return down ? level <= mid : level >= mid;
      };
      const size_t first = static_cast<size_t>(
          std::lower_bound(rec.times.begin(), rec.times.end(), s.at) - rec.times.begin());
      for (size_t i = std::max(first, kStepWindows); i + kStepWindows < rec.windows.size(); ++i) {
        size_t k = i;
        while (k <= i + kStepWindows && past(k)) ++k;
        if (k <= i + kStepWindows) continue;
        // A step at time T brings an average halfway when its span is half past T.
        const double centre =
            (rec.times[i + 1 - kStepWindows] + rec.times[i] + bench::kWindowSeconds) / 2.0;
        out.heardMs = (centre - s.at) * 1e3;
        return out;
      }
      return out;
    }
    case Change::kNone:
      return out;
  }
  if (w >= 0) out.heardMs = (rec.times[static_cast<size_t>(w)] - s.at) * 1e3;
  return out;
}

void WriteLevels(const std::string& path, const bench::Recording& rec,
                 const std::vector<Sent>& sent) {
  std::ofstream out(path);
  out << std::fixed << std::setprecision(6);
  for (const Sent& s : sent) out << "key " << s.at << ' ' << s.key->name << '\n';
  for (size_t w = 0; w < rec.windows.size(); ++w) {
    out << "win " << rec.times[w] << ' ' << rec.windows[w].peak << ' ' << rec.windows[w].rms << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string player, bgm, se, logPath = "keys.out", levelsPath, tsvPath, tag = "-";
  int presses = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--player") player = value;
    else if (key == "--bgm") bgm = value;
    else if (key == "--se") se = value;
    else if (key == "--presses") presses = std::stoi(value);
    else if (key == "--log") logPath = value;
    else if (key == "--levels") levelsPath = value;
    else if (key == "--tsv") tsvPath = value;
    else if (key == "--tag") tag = value;
  }
  if (player.empty() || bgm.empty() || se.empty()) {
    std::fprintf(stderr,
                 "usage: %s --player PATH --bgm NOISE.ogg --se SE.ogg [--presses N] [--log FILE]\n",
                 argv[0]);
    return 2;
  }

  bench::LevelRecorder recorder;
  if (!recorder.Start("bench.monitor")) return 1;

  const std::vector<bench::Contender> contenders = bench::MakeContenders(player, bgm);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (pid == 0) {
    for (const std::string& e : contenders[0].spec.env) putenv(const_cast<char*>(e.c_str()));
    execl(player.c_str(), player.c_str(), bgm.c_str(), se.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::ofstream log(logPath, std::ios::binary);
  Terminal term;
  std::thread drain(Drain, master, &term, &log);

  // Past the start and the server's settling of a new stream.
  bench::SleepUntil(bench::MonotonicSeconds() + 3.0);
  std::vector<Sent> sent;
  for (int round = 0; round < presses; ++round) {
    for (const Key& key : Round()) {
      const double at = bench::MonotonicSeconds();
      if (write(master, key.bytes.data(), key.bytes.size()) !=
          static_cast<ssize_t>(key.bytes.size())) {
        std::fprintf(stderr, "the player took no more keys\n");
        break;
      }
      sent.push_back({&key, at});
      bench::SleepUntil(at + key.wait);
    }
  }
  bench::SleepUntil(bench::MonotonicSeconds() + 0.3);
  const bench::Recording rec = recorder.Snapshot();
  if (write(master, "q", 1) != 1) std::fprintf(stderr, "the player took no quit key\n");
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    bench::SleepUntil(bench::MonotonicSeconds() + 0.01);
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);  // the drain ends at EIO or here
  drain.join();
  recorder.Stop();

  if (!levelsPath.empty()) WriteLevels(levelsPath, rec, sent);
  const std::vector<double> echoes = EchoTimes(&term);
  std::map<std::string, std::vector<Result>> results;
  std::map<std::string, std::vector<double>> echoMs;
  std::vector<std::string> order;
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string& name = sent[i].key->name;
    if (name.empty()) continue;
    if (!results.count(name)) order.push_back(name);
    results[name].push_back(Measure(rec, sent[i]));
    if (i < echoes.size()) echoMs[name].push_back((echoes[i] - sent[i].at) * 1e3);
  }

  std::printf("%d presses of each key; ms from the key's byte on the terminal:\n\n", presses);
  std::printf("| key | heard, median | heard, worst | not found | echo on the terminal, median |"
              " fall -3 to -20 dB / step, median |\n|---|---|---|---|---|---|\n");
  for (const std::string& name : order) {
    std::vector<double> heard, ramp, step;
    int missing = 0;
    for (const Result& r : results[name]) {
      if (r.heardMs < 0) ++missing;
      else heard.push_back(r.heardMs);
      if (r.rampMs >= 0) ramp.push_back(r.rampMs);
      if (r.stepDb != 0.0) step.push_back(r.stepDb);
    }
    const double worst = heard.empty() ? -1.0 : *std::max_element(heard.begin(), heard.end());
    std::printf("| %s | %.1f | %.1f | %d | %.1f |", name.c_str(), bench::Median(heard), worst,
                missing, bench::Median(echoMs[name]));
    if (!tsvPath.empty() && !heard.empty()) {
      std::ofstream(tsvPath, std::ios::app)
          << tag << "\tkey_ms\t" << name << '\t' << bench::Median(heard) << '\t' << worst << '\n';
    }
    if (!ramp.empty()) std::printf(" %.1f ms |\n", bench::Median(ramp));
    else if (!step.empty()) std::printf(" %+.2f dB |\n", bench::Median(step));
    else std::printf(" |\n");
  }
  std::printf("\nplayer exit: %s\n",
              WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)).c_str() : "killed");
  return 0;
}
