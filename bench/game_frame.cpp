// One round of a game's load on one library (game_harness.h), in its own
// process: the main thread wakes every 10 ms, as a game's frame does, and
// makes the calls the workload asks for. bench_game_load starts it.
//
//   <harness> --workload bgm|se|cache|calls --media DIR [--library PATH] [--rate HZ]
//             [--bgm N] [--se-voices N] [--cache N --cache-stem short|long]
//             [--settle S] [--seconds S]
//
//   bgm    N looping streams (DIR/bgm_NN.ogg), nothing else each frame.
//   se     N voices of the SEs DIR/se_K.ogg (1 to 6 s), each played again
//          in the frame it has ended, so that N always sound.
//   cache  N SEs (DIR/cache_STEM_NN.ogg, copies of one file) loaded and each
//          played once; the parent reads the peak RSS.
//   calls  bgm and se together, plus what a game asks every frame: a
//          crossfade's two volumes, the first BGM's position, whether each
//          BGM plays, the count of sounding SEs; every call timed.
//
// Prints "R<TAB>name<TAB>value" lines (cpu_ms_per_s: the process's own CPU
// clock over the window, every thread of it, per second of wall time) and
// for calls "C<TAB>call<TAB>count<TAB>median_us<TAB>p99_us<TAB>worst_us".
#include <time.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "game_harness.h"
#include "ravozezuz/outside_text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameSeconds = 0.010;
constexpr int kSeFiles = 8;
constexpr float kBgmVolume = 0.5f;
constexpr float kSeVolume = 0.25f;
constexpr double kStaggerSeconds = 0.02;  // 64 voices in 1.28 s, within the settling time

struct Args {
  std::string workload, media, library, cacheStem = "short";
  int rateHz = 48000, bgm = 0, seVoices = 0, cache = 0;
  double settleSeconds = 2.0, seconds = 10.0;
};

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepUntil(double when) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(when);
  ts.tv_nsec = static_cast<long>((when - static_cast<double>(ts.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

std::string Numbered(const std::string& stem, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.ogg", i);
  return stem + buf;
}

double DurationSeconds(const std::string& path) {
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return -1.0;
  const double seconds = ov_time_total(&vf, -1);
  ov_clear(&vf);
  return seconds;
}

// Every call of one kind, in microseconds.
struct CallTimes {
  std::map<std::string, std::vector<double>> us;
  template <typename F>
  auto operator()(const char* label, F&& call) {
    const auto start = Clock::now();
    auto result = call();
    us[label].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return result;
  }
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // The nearest rank: the smallest value with at least q of them at or below it.
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// The voices a game keeps sounding: each is played again once its SE ends.
struct Voices {
  std::vector<int> se;
  std::vector<double> endsAt;
  int failed = 0;
};

// The voices start one after another, so that those playing the same SEs
// in turn do not end together (a game's sounds come when they come).
void StartVoices(int count, double now, Voices* v) {
  v->se.resize(static_cast<size_t>(count));
  v->endsAt.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    v->se[static_cast<size_t>(i)] = i % kSeFiles;
    v->endsAt[static_cast<size_t>(i)] = now + kStaggerSeconds * i;
  }
}

void KeepVoicesSounding(const std::vector<double>& seSeconds, double now, Voices* v,
                        CallTimes* times) {
  for (size_t i = 0; i < v->se.size(); ++i) {
    if (now < v->endsAt[i]) continue;
    // The next SE of the set, so that lengths keep mixing.
    v->se[i] = (v->se[i] + 1) % kSeFiles;
    const int se = v->se[i];
    const auto play = [&] { return gameload::PlaySe(se, static_cast<int>(i), kSeVolume); };
    const bool ok = times ? (*times)("SE play", play) : play();
    if (!ok) ++v->failed;
    v->endsAt[i] = now + seSeconds[static_cast<size_t>(se)];
  }
}

int Sounding(const Voices& v, double now) {
  return static_cast<int>(
      std::count_if(v.endsAt.begin(), v.endsAt.end(), [&](double end) { return now < end; }));
}

int Run(const Args& a) {
  const bool calls = a.workload == "calls";
  const int bgm = a.bgm;
  const int voices = a.workload == "cache" ? a.cache : a.seVoices;
  gameload::Setup setup{a.library, a.rateHz, bgm, voices};
  std::string error;
  if (!gameload::Open(setup, &error)) {
    std::fprintf(stderr, "%s: open: %s\n", gameload::LibraryName(), EscapeOutsideText(error).c_str());
    return 1;
  }
  for (int i = 0; i < bgm; ++i) {
    if (!gameload::AddBgm(Numbered(a.media + "/bgm_", i), &error) ||
        !gameload::SetBgmVolume(i, kBgmVolume)) {
      std::fprintf(stderr, "%s: BGM %d: %s\n", gameload::LibraryName(), i,
                   EscapeOutsideText(error).c_str());
      return 1;
    }
  }
  std::vector<double> seSeconds;
  if (a.workload == "cache") {
    for (int i = 0; i < a.cache; ++i) {
      const std::string path = Numbered(a.media + "/cache_" + a.cacheStem + "_", i);
      if (!gameload::AddSe(path, &error) || !gameload::PlaySe(i, i, kSeVolume)) {
        std::fprintf(stderr, "%s: SE %d: %s\n", gameload::LibraryName(), i,
                     EscapeOutsideText(error).c_str());
        return 1;
      }
      gameload::Frame();
      SleepUntil(Now() + kFrameSeconds);
    }
  } else if (voices > 0) {
    for (int i = 0; i < kSeFiles; ++i) {
      const std::string path = a.media + "/se_" + std::to_string(i) + ".ogg";
      seSeconds.push_back(DurationSeconds(path));
      if (seSeconds.back() <= 0.0 || !gameload::AddSe(path, &error)) {
        std::fprintf(stderr, "%s: SE %d: %s\n", gameload::LibraryName(), i,
                     EscapeOutsideText(error).c_str());
        return 1;
      }
    }
  }

  Voices v;
  CallTimes times;
  std::vector<int> activeRead, soundingTruth;
  int dry = 0;
  double next = Now();
  const double windowStart = next + a.settleSeconds;
  const double windowEnd = windowStart + (a.workload == "cache" ? 0.5 : a.seconds);
  StartVoices(voices > 0 && !seSeconds.empty() ? voices : 0, next, &v);
  double cpuStart = -1.0, wallStart = 0.0;
  for (long frame = 0;; ++frame) {
    const double now = Now();
    if (cpuStart < 0.0 && now >= windowStart) {
      cpuStart = ProcessCpuSeconds();
      wallStart = now;
      dry = 0;
      v.failed = 0;
      times.us.clear();
      activeRead.clear();
      soundingTruth.clear();
    }
    if (now >= windowEnd) break;
    KeepVoicesSounding(seSeconds, now, &v, calls ? &times : nullptr);
    if (calls) {
      // A slow crossfade between the first two BGMs, as a game moves between areas.
      const float x = static_cast<float>(0.5 + 0.5 * std::sin(static_cast<double>(frame) * 0.01));
      times("SetVolume", [&] { return gameload::SetBgmVolume(0, kBgmVolume * x); });
      times("SetVolume", [&] { return gameload::SetBgmVolume(1, kBgmVolume * (1.0f - x)); });
      times("BGM position", [&] { return gameload::BgmPositionMs(); });
      for (int i = 0; i < bgm; ++i) times("BGM playing?", [&] { return gameload::BgmPlaying(i); });
      activeRead.push_back(times("SE active count", [&] { return gameload::ActiveSeCount(); }));
      soundingTruth.push_back(Sounding(v, now));
      dry += times("the frame's own work", [&] { return gameload::Frame(); });
    } else {
      dry += gameload::Frame();
    }
    next += kFrameSeconds;
    if (next < Now() - kFrameSeconds) next = Now();  // fell behind: no burst of frames
    SleepUntil(next);
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double wall = Now() - wallStart;
  std::printf("R\tcpu_ms_per_s\t%.4f\n", 1000.0 * cpu / wall);
  std::printf("R\twindow_s\t%.3f\n", wall);
  std::printf("R\tstreams_dry\t%d\n", dry);
  std::printf("R\tse_failed\t%d\n", v.failed);
  for (const auto& [label, us] : times.us) {
    std::printf("C\t%s\t%zu\t%.3f\t%.3f\t%.3f\n", label.c_str(), us.size(), Quantile(us, 0.5),
                Quantile(us, 0.99), Quantile(us, 1.0));
  }
  if (!activeRead.empty()) {
    std::vector<double> read(activeRead.begin(), activeRead.end());
    std::vector<double> truth(soundingTruth.begin(), soundingTruth.end());
    std::printf("R\tactive_median\t%.1f\nR\tactive_min\t%.0f\nR\tactive_max\t%.0f\n",
                Quantile(read, 0.5), Quantile(read, 0.0), Quantile(read, 1.0));
    std::printf("R\tsounding_median\t%.1f\nR\tsounding_min\t%.0f\n", Quantile(truth, 0.5),
                Quantile(truth, 0.0));
  }
  std::fflush(stdout);
  gameload::Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--workload") a.workload = value;
    else if (key == "--media") a.media = value;
    else if (key == "--library") a.library = value;
    else if (key == "--rate") a.rateHz = std::stoi(value);
    else if (key == "--bgm") a.bgm = std::stoi(value);
    else if (key == "--se-voices") a.seVoices = std::stoi(value);
    else if (key == "--cache") a.cache = std::stoi(value);
    else if (key == "--cache-stem") a.cacheStem = value;
    else if (key == "--settle") a.settleSeconds = std::stod(value);
    else if (key == "--seconds") a.seconds = std::stod(value);
  }
  static const char* const kWorkloads[] = {"bgm", "se", "cache", "calls"};
  if (a.media.empty() || std::find(std::begin(kWorkloads), std::end(kWorkloads), a.workload) ==
                             std::end(kWorkloads)) {
    std::fprintf(stderr,
                 "usage: %s --workload bgm|se|cache|calls --media DIR [--library PATH] "
                 "[--rate HZ] [--bgm N] [--se-voices N] [--cache N --cache-stem short|long] "
                 "[--settle S] [--seconds S]\n",
                 argv[0]);
    return 2;
  }
  return Run(a);
}
