// The Windows player and library under Wine, builds side by side: each
// runs through the Wine suite's launcher on a pseudo-terminal (so Wine's
// console reads the keys typed there), Wine's PulseAudio driver playing into
// the bench's private null sink, whose monitor is recorded. Rounds
// interleave the builds; each round gives every build
//   1. a steady stretch of the noise BGM: the CPU the player's process, the
//      prefix's wineserver and the sound server spend per second of it;
//   2. key -> heard over the same BGM: mute and pause (the first 2.5 ms
//      window 20 dB below the level before), unmute, resume and an SE over
//      the muted BGM (the first window with a sample above -54 dBFS), as
//      bench_key_latency measures them on Linux, with the echo of the key
//      in the player's output and the fall from -3 to -20 dB (a ramp);
//   3. dropouts: 20 s of the noise while every core is kept busy by as many
//      spinning processes; a dropout is 50 ms or more below -54 dBFS.
// The library's debug lines (OutputDebugString, Wine's debugstr channel)
// give the WASAPI buffer in use at the end of each run, when it has them;
// Wine's own warnings, the times its driver saw the server run dry.
//
//   bench_wine_player --wine WINE64 --prefix DIR --launcher wine_launcher.exe
//                     --build NAME=BIN_DIR [--build NAME=BIN_DIR ...]
//                     --bgm NOISE_60S.ogg --noise NOISE_20S.ogg --se SE.ogg --work DIR
//                     [--rounds N] [--presses N] [--dropouts 0] [--server-pids PID,PID]
//
// BIN_DIR holds davoridud_eravav.exe and ravozezuz.dll. The prefix must be
// running (tests/wine/wine_prefix.sh start); PULSE_SERVER and
// PULSE_CLIENTCONFIG name the server, whose sink's monitor is
// "bench.monitor".
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contenders.h"
#include "level_recorder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kAudibleDbfs = -54.0;
constexpr double kSettle = 0.6;          // seconds between keys
constexpr double kStartSeconds = 3.0;    // past the start before anything is measured
constexpr double kCpuSeconds = 10.0;     // the steady stretch
constexpr double kDropoutPlay = 20.0;    // seconds played under load
constexpr double kDropoutSeconds = 0.05;

struct Options {
  std::string wine, prefix, launcher, bgm, noise, se, work;
  std::vector<std::pair<std::string, std::string>> builds;  // name, bin folder
  std::vector<pid_t> serverPids;
  int rounds = 3;
  int presses = 3;
  bool dropouts = true;
};

enum class Change { kFall, kRise, kNone };

struct Key {
  std::string name;  // empty: only sets up the next key
  std::string bytes;
  Change change;
  double wait;
};

const std::vector<Key>& Round() {
  static const std::vector<Key> keys = {
      {"mute", "m", Change::kFall, kSettle},     {"unmute", "m", Change::kRise, kSettle},
      {"pause", " ", Change::kFall, kSettle},    {"resume", " ", Change::kRise, kSettle},
      {"", "m", Change::kNone, kSettle},         {"SE over muted BGM", "s", Change::kRise, 0.8},
      {"", "m", Change::kNone, kSettle},
  };
  return keys;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + fs::absolute(unixPath).lexically_normal().string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CmdLine(pid_t pid) {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

std::vector<pid_t> Processes() {
  std::vector<pid_t> pids;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
      if (pid > 0) pids.push_back(pid);
    }
    closedir(dir);
  }
  return pids;
}

// The prefix's wineserver: its environment names the prefix.
pid_t WineServer(const std::string& prefix) {
  for (const pid_t pid : Processes()) {
    if (ReadFile("/proc/" + std::to_string(pid) + "/comm").rfind("wineserver", 0) != 0) continue;
    std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    std::replace(env.begin(), env.end(), '\0', '\n');
    if (("\n" + env).find("\nWINEPREFIX=" + prefix + "\n") != std::string::npos) return pid;
  }
  return -1;
}

// One run of a build's player under Wine in a pseudo-terminal.
class WinePlayer {
 public:
  WinePlayer(const Options& o, const std::string& dir, const std::string& bgm) : dir_(dir) {
    // The last run's: the watcher would time its echoes.
    fs::remove(dir + "/stdout.txt");
    fs::remove(dir + "/wine.err");
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    start_ = bench::MonotonicSeconds();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      // Wine's own messages and the library's debug lines, off the console.
      const int err = open("wine.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, STDERR_FILENO);
      setenv("WINEPREFIX", o.prefix.c_str(), 1);
      setenv("WINEDEBUG", "-all,+timestamp,warn+debugstr,warn+pulse", 1);
      setenv("WINEDLLOVERRIDES", "winedbg.exe=d", 1);
      setenv("LANG", "ja_JP.UTF-8", 1);
      setenv("LC_ALL", "ja_JP.UTF-8", 1);
      setenv("TERM", "xterm", 1);
      unsetenv("RAVOZEZUZ_AUDIO");
      const std::string out = WindowsPath(dir + "/stdout.txt");
      const std::string exe = WindowsPath(dir + "/davoridud_eravav.exe");
      execl(o.wine.c_str(), o.wine.c_str(), o.launcher.c_str(), out.c_str(), exe.c_str(), bgm.c_str(),
            "se.ogg", static_cast<char*>(nullptr));
      _exit(127);
    }
    drain_ = std::thread([this] {
      char buf[4096];
      while (read(master_, buf, sizeof buf) > 0) {
      }
    });
    watch_ = std::thread([this] { WatchOutput(); });
  }

  ~WinePlayer() {
    Quit();
    stop_ = true;
    if (watch_.joinable()) watch_.join();
    close(master_);
    if (drain_.joinable()) drain_.join();
  }

  double Start() const { return start_; }
  bool Type(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Waits (up to `seconds`) for the output to hold `needle`.
  bool WaitForOutput(const std::string& needle, double seconds) {
    const double end = bench::MonotonicSeconds() + seconds;
    while (bench::MonotonicSeconds() < end) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(needle) != std::string::npos) return true;
      }
      bench::SleepUntil(bench::MonotonicSeconds() + 0.01);
    }
    return false;
  }

  // The player's own process (the launcher's child), once it runs: Wine
  // shows its Windows command line.
  pid_t PlayerPid() const {
    const std::string exe = WindowsPath(dir_ + "/davoridud_eravav.exe");
    for (const pid_t pid : Processes()) {
      const std::string cmd = CmdLine(pid);
      if (cmd.find(exe) != std::string::npos && cmd.find("launcher") == std::string::npos) return pid;
    }
    return -1;
  }

  // Times at which each "[KEY]" echo reached the output file.
  std::vector<double> Echoes() {
    std::lock_guard lock(mutex_);
    std::vector<double> times;
    size_t r = 0;
    for (size_t at = text_.find("[KEY]"); at != std::string::npos; at = text_.find("[KEY]", at + 1)) {
      while (r < reads_.size() && reads_[r].first < at + 5) ++r;
      if (r < reads_.size()) times.push_back(reads_[r].second);
    }
    return times;
  }

  // "buffer 20 ms (period 10 ms) after 0 underruns", or "-" without any.
  std::string LastBufferLine() const {
    const std::string err = ReadFile(dir_ + "/wine.err");
    const std::string tag = "ravozezuz: wasapi ";
    const size_t at = err.rfind(tag);
    if (at == std::string::npos) return "-";
    std::string line = err.substr(at + tag.size(), err.find('\n', at) - at - tag.size());
    if (const size_t end = line.find("\\n"); end != std::string::npos) line.resize(end);
    return line;
  }

  // The times Wine's PulseAudio driver saw the server run dry.
  int ServerUnderflows() const {
    const std::string err = ReadFile(dir_ + "/wine.err");
    int n = 0;
    for (size_t at = err.find("Underflow"); at != std::string::npos; at = err.find("Underflow", at + 1)) ++n;
    return n;
  }

  int Quit() {
    if (pid_ <= 0) return status_;
    Type("q");
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      bench::SleepUntil(bench::MonotonicSeconds() + 0.01);
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  // The output goes to a file (the launcher's way): its growth is timed.
  void WatchOutput() {
    const std::string path = dir_ + "/stdout.txt";
    size_t seen = 0;
    while (!stop_) {
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > seen) {
        const double now = bench::MonotonicSeconds();
        const std::string text = ReadFile(path);
        std::lock_guard lock(mutex_);
        text_ = text;
        seen = text.size();
        reads_.emplace_back(seen, now);
      }
      bench::SleepUntil(bench::MonotonicSeconds() + 0.001);
    }
  }

  std::string dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  double start_ = 0.0;
  std::thread drain_, watch_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::vector<std::pair<size_t, double>> reads_;  // end offset, time
};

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

struct Heard {
  double ms = -1.0;
  double rampMs = -1.0;
};

Heard Measure(const bench::Recording& rec, Change change, double at) {
  Heard out;
  const double before = bench::RmsBetween(rec, at - 0.3, at);
  long w = -1;
  if (change == Change::kFall) {
    w = bench::FirstWindowRmsBelow(rec, at, before * 0.1);
    if (w >= 0) {
      long top = w;
      while (top > 0 && rec.windows[static_cast<size_t>(top - 1)].rms < before * 0.708) --top;
      out.rampMs = (rec.times[static_cast<size_t>(w)] - rec.times[static_cast<size_t>(top)]) * 1e3;
    }
  } else if (change == Change::kRise) {
    w = bench::FirstWindowAbove(rec, at, kAudibleDbfs);
  }
  // A change found more than a second late is another one's.
  if (w >= 0 && rec.times[static_cast<size_t>(w)] - at < 1.0) out.ms = (rec.times[static_cast<size_t>(w)] - at) * 1e3;
  return out;
}

struct Gaps {
  double played = 0.0;
  int dropouts = 0;  // >= 50 ms
  int glitches = 0;  // >= 5 ms
  double longestMs = 0.0;
};

Gaps FindGaps(const bench::Recording& rec, double from) {
  Gaps g;
  const float quiet = static_cast<float>(std::pow(10.0, kAudibleDbfs / 20.0));
  const long first = bench::FirstWindowAbove(rec, from, kAudibleDbfs);
  if (first < 0) return g;
  long last = first;
  for (long w = first; w < static_cast<long>(rec.windows.size()); ++w) {
    if (rec.windows[static_cast<size_t>(w)].peak >= quiet) last = w;
  }
  long run = 0;
  for (long w = first; w <= last; ++w) {
    if (rec.windows[static_cast<size_t>(w)].peak < quiet) {
      ++run;
      continue;
    }
    const double span = static_cast<double>(run) * bench::kWindowSeconds;
    if (span >= kDropoutSeconds) ++g.dropouts;
    if (span >= 0.005) ++g.glitches;
    g.longestMs = std::max(g.longestMs, span * 1e3);
    run = 0;
  }
  g.played = rec.times[static_cast<size_t>(last)] - rec.times[static_cast<size_t>(first)];
  return g;
}

double Cpu(pid_t pid) { return pid > 0 ? bench::ProcessCpuSeconds(pid) : 0.0; }

struct BuildResults {
  std::map<std::string, std::vector<double>> heard, ramp, echo;
  std::map<std::string, int> missing;
  std::vector<double> playerCpu, serverCpu, wineserverCpu;  // ms per second
  std::vector<Gaps> gaps;
  std::vector<std::string> buffers, loadedBuffers;
  std::vector<double> underflows, loadedUnderflows;  // the server run dry, per run
  std::string pressLog;  // "key sent echo_ms heard_ms" lines
};

std::string Prepare(const Options& o, const std::string& name, const std::string& bin) {
  const std::string dir = o.work + "/" + name;
  fs::create_directories(dir);
  for (const char* file : {"davoridud_eravav.exe", "ravozezuz.dll"}) {
    fs::copy_file(bin + "/" + file, dir + "/" + file, fs::copy_options::overwrite_existing);
  }
  fs::copy_file(o.bgm, dir + "/noise.ogg", fs::copy_options::overwrite_existing);
  fs::copy_file(o.noise, dir + "/noise_20s.ogg", fs::copy_options::overwrite_existing);
  fs::copy_file(o.se, dir + "/se.ogg", fs::copy_options::overwrite_existing);
  return dir;
}

// CPU over a steady stretch, then the keys.
void KeysAndCpu(const Options& o, const std::string& dir, bench::LevelRecorder& recorder, BuildResults& r) {
  WinePlayer player(o, dir, "noise.ogg");
  if (!player.WaitForOutput("[INFO]", 20.0)) {
    std::fprintf(stderr, "%s: the player did not start\n", dir.c_str());
    return;
  }
  bench::SleepUntil(player.Start() + kStartSeconds);
  const pid_t pid = player.PlayerPid();
  const pid_t server = WineServer(o.prefix);
  const auto serverTotal = [&] {
    double sum = 0.0;
    for (const pid_t p : o.serverPids) sum += Cpu(p);
    return sum;
  };
  const double c0 = Cpu(pid), w0 = Cpu(server), s0 = serverTotal();
  const double t0 = bench::MonotonicSeconds();
  bench::SleepUntil(t0 + kCpuSeconds);
  const double span = bench::MonotonicSeconds() - t0;
  r.playerCpu.push_back((Cpu(pid) - c0) * 1e3 / span);
  r.wineserverCpu.push_back((Cpu(server) - w0) * 1e3 / span);
  r.serverCpu.push_back((serverTotal() - s0) * 1e3 / span);

  struct Sent {
    const Key* key;
    double at;
  };
  std::vector<Sent> sent;
  for (int press = 0; press < o.presses; ++press) {
    for (const Key& key : Round()) {
      const double at = bench::MonotonicSeconds();
      if (!player.Type(key.bytes)) break;
      sent.push_back({&key, at});
      bench::SleepUntil(at + key.wait);
    }
  }
  bench::SleepUntil(bench::MonotonicSeconds() + 0.3);
  const bench::Recording rec = recorder.Snapshot();
  const std::vector<double> echoes = player.Echoes();
  player.Quit();
  r.buffers.push_back(player.LastBufferLine());
  r.underflows.push_back(player.ServerUnderflows());
  fs::copy_file(dir + "/wine.err", dir + "/keys-" + std::to_string(r.buffers.size()) + ".err",
                fs::copy_options::overwrite_existing);
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string& name = sent[i].key->name;
    if (name.empty()) continue;
    const Heard h = Measure(rec, sent[i].key->change, sent[i].at);
    if (h.ms < 0) ++r.missing[name];
    else r.heard[name].push_back(h.ms);
    if (h.rampMs >= 0) r.ramp[name].push_back(h.rampMs);
    // The echoes count every key, the set-up ones too.
    if (i < echoes.size()) r.echo[name].push_back((echoes[i] - sent[i].at) * 1e3);
    char line[160];
    std::snprintf(line, sizeof line, "%s\t%.3f\t%.1f\t%.1f\n", name.c_str(), sent[i].at,
                  i < echoes.size() ? (echoes[i] - sent[i].at) * 1e3 : -1.0, h.ms);
    r.pressLog += line;
  }
}

void Dropouts(const Options& o, const std::string& dir, bench::LevelRecorder& recorder, BuildResults& r) {
  const std::vector<pid_t> spinners = StartSpinners();
  double start = 0.0;
  {
    WinePlayer player(o, dir, "noise_20s.ogg");
    start = player.Start();
    player.WaitForOutput("[INFO]", 20.0);
    bench::SleepUntil(start + kDropoutPlay);
    player.Quit();
    r.loadedBuffers.push_back(player.LastBufferLine());
    r.loadedUnderflows.push_back(player.ServerUnderflows());
  }
  StopSpinners(spinners);
  bench::SleepUntil(bench::MonotonicSeconds() + 0.5);
  r.gaps.push_back(FindGaps(recorder.Snapshot(), start));
}

double Worst(const std::vector<double>& v) { return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end()); }

std::string Join(const std::vector<std::string>& v) {
  std::map<std::string, int> counts;
  for (const std::string& s : v) ++counts[s];
  std::string out;
  for (const auto& [text, n] : counts) out += (out.empty() ? "" : "; ") + text + (n > 1 ? " (x" + std::to_string(n) + ")" : "");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--wine") o.wine = value;
    else if (key == "--prefix") o.prefix = value;
    else if (key == "--launcher") o.launcher = value;
    else if (key == "--bgm") o.bgm = value;
    else if (key == "--noise") o.noise = value;
    else if (key == "--se") o.se = value;
    else if (key == "--work") o.work = value;
    else if (key == "--rounds") o.rounds = std::stoi(value);
    else if (key == "--presses") o.presses = std::stoi(value);
    else if (key == "--dropouts") o.dropouts = value != "0";
    else if (key == "--build") {
      const size_t eq = value.find('=');
      if (eq != std::string::npos) o.builds.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (key == "--server-pids") {
      std::stringstream list(value);
      for (std::string pid; std::getline(list, pid, ',');) o.serverPids.push_back(std::stoi(pid));
    }
  }
  if (o.wine.empty() || o.prefix.empty() || o.launcher.empty() || o.builds.empty() || o.bgm.empty() ||
      o.noise.empty() || o.se.empty() || o.work.empty()) {
    std::fprintf(stderr,
                 "usage: %s --wine WINE64 --prefix DIR --launcher wine_launcher.exe --build NAME=BIN_DIR ... "
                 "--bgm NOISE_60S.ogg --noise NOISE_20S.ogg --se SE.ogg --work DIR [--rounds N] [--presses N] "
                 "[--server-pids PID,...]\n",
                 argv[0]);
    return 2;
  }
  bench::LevelRecorder recorder;
  if (!recorder.Start("bench.monitor")) return 1;

  std::vector<std::string> dirs;
  for (const auto& [name, bin] : o.builds) dirs.push_back(Prepare(o, name, bin));
  std::vector<BuildResults> results(o.builds.size());
  for (int round = 0; round < o.rounds; ++round) {
    for (size_t b = 0; b < o.builds.size(); ++b) {
      std::fprintf(stderr, "round %d: %s\n", round + 1, o.builds[b].first.c_str());
      KeysAndCpu(o, dirs[b], recorder, results[b]);
      bench::SleepUntil(bench::MonotonicSeconds() + 1.0);
      if (!o.dropouts) continue;
      Dropouts(o, dirs[b], recorder, results[b]);
      bench::SleepUntil(bench::MonotonicSeconds() + 1.0);
    }
  }
  recorder.Stop();
  // Every press, and Wine's log of each run (its timestamps are the same
  // monotonic clock), to look into a figure.
  for (size_t b = 0; b < o.builds.size(); ++b) {
    std::ofstream(dirs[b] + "/presses.tsv") << "key\tsent\techo_ms\theard_ms\n" << results[b].pressLog;
  }

  std::printf("%d rounds, builds interleaved; %d presses of each key per round; ms from the key's byte on the "
              "terminal\n\n",
              o.rounds, o.presses);
  std::printf("| build | key | heard, median | heard, worst | not found | echo, median | fall -3 to -20 dB, "
              "median |\n|---|---|---|---|---|---|---|\n");
  for (size_t b = 0; b < o.builds.size(); ++b) {
    BuildResults& r = results[b];
    for (const Key& key : Round()) {
      if (key.name.empty()) continue;
      const std::vector<double>& heard = r.heard[key.name];
      std::printf("| %s | %s | %.1f | %.1f | %d | %.1f |", o.builds[b].first.c_str(), key.name.c_str(),
                  bench::Median(heard), Worst(heard), r.missing[key.name], bench::Median(r.echo[key.name]));
      if (r.ramp.count(key.name)) std::printf(" %.1f |\n", bench::Median(r.ramp[key.name]));
      else std::printf(" |\n");
    }
  }
  std::printf("\nCPU over %.0f s of steady playback, ms per second (median of the rounds):\n\n", kCpuSeconds);
  std::printf("| build | player process | wineserver | sound server | server underflows a run, median | buffer at "
              "the end |\n|---|---|---|---|---|---|\n");
  for (size_t b = 0; b < o.builds.size(); ++b) {
    BuildResults& r = results[b];
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %s |\n", o.builds[b].first.c_str(), bench::Median(r.playerCpu),
                bench::Median(r.wineserverCpu), bench::Median(r.serverCpu), bench::Median(r.underflows),
                Join(r.buffers).c_str());
  }
  if (!o.dropouts) return 0;
  std::printf("\nDropouts: %.0f s of noise, every core kept busy, one run per round:\n\n", kDropoutPlay);
  std::printf("| build | played (s) | dropouts >= 50 ms | gaps >= 5 ms | longest quiet (ms) | server underflows | "
              "buffer at the end |\n|---|---|---|---|---|---|---|\n");
  for (size_t b = 0; b < o.builds.size(); ++b) {
    BuildResults& r = results[b];
    for (size_t i = 0; i < r.gaps.size(); ++i) {
      const Gaps& g = r.gaps[i];
      std::printf("| %s | %.1f | %d | %d | %.1f | %.0f | %s |\n", o.builds[b].first.c_str(), g.played, g.dropouts,
                  g.glitches, g.longestMs, i < r.loadedUnderflows.size() ? r.loadedUnderflows[i] : -1.0,
                  i < r.loadedBuffers.size() ? r.loadedBuffers[i].c_str() : "-");
    }
  }
  return 0;
}
