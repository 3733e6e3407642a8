// Call stalls: how long each export of the built library holds the calling
// thread, with the output the environment chooses (RAVOZEZUZ_AUDIO unset:
// the library's own choice: pipewire under the bench's private PipeWire,
// pulse under its PulseAudio). The library is loaded
// with dlopen from the path given and its exports bound by name, as the
// player binds them.
//
// Each round runs in a new process (this program again, with --one-round),
// so Vorbis_InternalInit, the first load and the first SE play are as cold
// as a game's own start; files are in the page cache. Each round plays the
// BGM and sends the calls a player's keys send, some time apart, then
// destroys a playing player and finalizes with a BGM and an SE sounding.
// The SE is copied to a new name in every round, so the first play of it
// decodes (no cache can hold it).
//
// Beside them, in this process and warm: the bare libvorbisfile work of
// opening the same files (ov_fopen, ov_pcm_total, a decoder's
// vorbis_synthesis_init and vorbis_block_init, ov_clear), and for the SE
// the open with a full decode, which is what a first SE play must at least
// do.
//
//   bench_call_stalls --library PATH/ravozezuz.dll --bgm BGM.ogg --se SE.ogg --work DIR
//                     [--rounds N] [--tsv FILE --tag NAME]
//
// --tsv appends "tag, stall_ms or bare_ms, call, median, worst" rows.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "child_process.h"
#include "contenders.h"
#include "ravozezuz/outside_text.h"
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBareRounds = 21;

struct Api {
#define STALLS_API_FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(STALLS_API_FIELD)
#undef STALLS_API_FIELD
};

std::string Shown(const std::string& outside) { return EscapeOutsideText(outside); }

// One round's calls, printed as "T<TAB>label<TAB>ms" lines as they are made.
class Timer {
 public:
  template <typename F>
  auto operator()(const char* label, F&& call) {
    const auto start = Clock::now();
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      Record(label, start);
    } else {
      auto result = call();
      Record(label, start);
      return result;
    }
  }

 private:
  static void Record(const char* label, Clock::time_point start) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("T\t%s\t%.6f\n", label, ms);
  }
};

void Pause(double seconds) { bench::SleepUntil(bench::MonotonicSeconds() + seconds); }

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in && out.good();
}

// One round, in its own process. Returns the exit status.
int OneRound(const std::string& library, const std::string& bgmPath, const std::string& sePath,
             const std::string& work, int round) {
  Timer t;
  void* module = t("dlopen of the library (not an export)",
                   [&] { return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL); });
  if (!module) {
    const char* why = dlerror();
    std::fprintf(stderr, "dlopen: %s\n", Shown(why ? why : "?").c_str());
    return 1;
  }
  Api api;
#define STALLS_API_BIND(name)                                                     \
  api.name = reinterpret_cast<name##_Fn*>(dlsym(module, #name));                  \
  if (!api.name) {                                                                \
    std::fprintf(stderr, "the library has no export %s\n", #name);                \
    return 1;                                                                     \
  }
  RAVOZEZUZ_EXPORTS(STALLS_API_BIND)
#undef STALLS_API_BIND

  // A fresh SE file: a new name and a new mtime every round.
  const std::string freshSe = work + "/se-round" + std::to_string(round) + "-" +
                              std::to_string(getpid()) + ".ogg";
  if (!CopyFile(sePath, freshSe)) {
    std::fprintf(stderr, "cannot copy the SE to %s\n", Shown(freshSe).c_str());
    return 1;
  }
  const std::wstring bgm = widepath::WidePathFromBytes(bgmPath);
  const std::wstring se = widepath::WidePathFromBytes(freshSe);
  const std::wstring missing = widepath::WidePathFromBytes(work + "/no-such-file.ogg");

  t("Vorbis_GetVersionString", [&] { return api.Vorbis_GetVersionString(); });
  t("Vorbis_GetBuildInfo", [&] { return api.Vorbis_GetBuildInfo(); });
  if (!t("Vorbis_InternalInit (first in the process)", [&] { return api.Vorbis_InternalInit(); })) {
    std::fprintf(stderr, "Vorbis_InternalInit failed: %s\n",
                 Shown(api.Vorbis_GetLastError()).c_str());
    return 1;
  }
  PlayerHandle player = t("VorbisPlayer_Create", [&] { return api.VorbisPlayer_Create(); });
  if (!t("VorbisPlayer_LoadFile (BGM)",
         [&] { return api.VorbisPlayer_LoadFile(player, bgm.c_str()); })) {
    std::fprintf(stderr, "LoadFile failed: %s\n", Shown(api.Vorbis_GetLastError()).c_str());
    return 1;
  }
  t("VorbisPlayer_GetTotalMs", [&] { return api.VorbisPlayer_GetTotalMs(player); });
  t("VorbisPlayer_GetTotalSamples", [&] { return api.VorbisPlayer_GetTotalSamples(player); });
  t("VorbisPlayer_GetSampleRate", [&] { return api.VorbisPlayer_GetSampleRate(player); });
  t("VorbisPlayer_GetChannels", [&] { return api.VorbisPlayer_GetChannels(player); });
  t("VorbisPlayer_GetBitrate", [&] { return api.VorbisPlayer_GetBitrate(player); });
  t("VorbisPlayer_SetVolume", [&] { return api.VorbisPlayer_SetVolume(player, 0.8f); });
  t("VorbisPlayer_Play (first)", [&] { return api.VorbisPlayer_Play(player); });
  Pause(0.5);

  // What the status line asks every 200 ms while the music plays.
  for (int i = 0; i < 5; ++i) {
    t("VorbisPlayer_GetPositionMs (playing)",
      [&] { return api.VorbisPlayer_GetPositionMs(player); });
    t("VorbisPlayer_IsPlaying", [&] { return api.VorbisPlayer_IsPlaying(player); });
    t("VorbisPlayer_IsPaused", [&] { return api.VorbisPlayer_IsPaused(player); });
    t("VorbisPlayer_IsMuted", [&] { return api.VorbisPlayer_IsMuted(player); });
    t("VorbisPlayer_GetVolume", [&] { return api.VorbisPlayer_GetVolume(player); });
    t("VorbisPlayer_GetPan", [&] { return api.VorbisPlayer_GetPan(player); });
    Pause(0.05);
  }

  // The keys, about as far apart as a hand presses them.
  constexpr double kKeyGap = 0.15;
  t("VorbisPlayer_SetVolume", [&] { return api.VorbisPlayer_SetVolume(player, 0.7f); });
  Pause(kKeyGap);
  t("VorbisPlayer_SetVolume", [&] { return api.VorbisPlayer_SetVolume(player, 0.8f); });
  Pause(kKeyGap);
  t("VorbisPlayer_SetMute (on)", [&] { return api.VorbisPlayer_SetMute(player, 1); });
  Pause(kKeyGap);
  t("VorbisPlayer_SetMute (off)", [&] { return api.VorbisPlayer_SetMute(player, 0); });
  Pause(kKeyGap);
  t("VorbisPlayer_Pause (pause)", [&] { return api.VorbisPlayer_Pause(player, 1); });
  Pause(kKeyGap);
  t("VorbisPlayer_Pause (resume)", [&] { return api.VorbisPlayer_Pause(player, 0); });
  Pause(kKeyGap);
  for (const float pan : {1.0f, -1.0f, 0.0f}) {
    t("VorbisPlayer_SetPan", [&] { return api.VorbisPlayer_SetPan(player, pan); });
    Pause(kKeyGap);
  }
  for (const int loop : {0, 1}) {
    t("VorbisPlayer_SetLoop", [&] { return api.VorbisPlayer_SetLoop(player, loop); });
    Pause(kKeyGap);
  }
  t("VorbisPlayer_StartFadeOut (2 s)", [&] { return api.VorbisPlayer_StartFadeOut(player, 2000); });
  Pause(0.5);
  t("VorbisPlayer_StartFadeIn (2 s)", [&] { return api.VorbisPlayer_StartFadeIn(player, 2000); });
  Pause(kKeyGap);
  // Seeks as the arrow keys make them, then one far into the file.
  const int64_t at = api.VorbisPlayer_GetPositionMs(player);
  t("VorbisPlayer_SeekMs (+5 s)", [&] { return api.VorbisPlayer_SeekMs(player, at + 5000); });
  Pause(0.3);
  t("VorbisPlayer_SeekMs (-5 s)", [&] { return api.VorbisPlayer_SeekMs(player, at); });
  Pause(0.3);
  const int64_t total = api.VorbisPlayer_GetTotalMs(player);
  t("VorbisPlayer_SeekMs (far: 80 % of the file)",
    [&] { return api.VorbisPlayer_SeekMs(player, total * 4 / 5); });
  Pause(0.3);
  t("VorbisPlayer_Stop (playing)", [&] { return api.VorbisPlayer_Stop(player); });
  Pause(kKeyGap);
  t("VorbisPlayer_Play (after Stop)", [&] { return api.VorbisPlayer_Play(player); });
  Pause(0.3);

  // Sound effects over the playing BGM.
  t("VorbisSePool_Init (16 voices)", [&] { return api.VorbisSePool_Init(16); });
  Pause(kKeyGap);
  const int32_t first = t("VorbisSePool_Play (first: decodes the file)",
                          [&] { return api.VorbisSePool_Play(se.c_str(), 1.0f); });
  if (first <= 0) {
    std::fprintf(stderr, "VorbisSePool_Play failed: %s\n",
                 Shown(api.Vorbis_GetLastError()).c_str());
    return 1;
  }
  Pause(0.3);
  int32_t last = first;
  for (int i = 0; i < 3; ++i) {
    last = t("VorbisSePool_Play (cached)", [&] { return api.VorbisSePool_Play(se.c_str(), 1.0f); });
    Pause(kKeyGap);
  }
  t("VorbisSePool_GetActiveCount", [&] { return api.VorbisSePool_GetActiveCount(); });
  t("VorbisSePool_Stop (sounding)", [&] { return api.VorbisSePool_Stop(last); });
  Pause(kKeyGap);
  t("VorbisSePool_StopAll (sounding)", [&] { return api.VorbisSePool_StopAll(); });
  Pause(kKeyGap);
  api.VorbisSePool_Play(se.c_str(), 1.0f);
  Pause(kKeyGap);
  t("VorbisSePool_Finalize (sounding)", [&] { api.VorbisSePool_Finalize(); });
  Pause(kKeyGap);
  t("VorbisSePool_Init (again)", [&] { return api.VorbisSePool_Init(16); });
  Pause(kKeyGap);

  // A failed call, and its text.
  t("VorbisPlayer_LoadFile (missing file, fails)",
    [&] { return api.VorbisPlayer_LoadFile(player, missing.c_str()); });
  t("Vorbis_GetLastError", [&] { return api.Vorbis_GetLastError(); });
  Pause(kKeyGap);

  t("VorbisPlayer_Destroy (playing)", [&] { api.VorbisPlayer_Destroy(player); });
  Pause(kKeyGap);

  // The same file loaded again, the code and the file warm as the bare
  // figures are; then Finalize with a BGM and an SE sounding, as a game quits.
  PlayerHandle second = api.VorbisPlayer_Create();
  t("VorbisPlayer_LoadFile (BGM, again in the process)",
    [&] { return api.VorbisPlayer_LoadFile(second, bgm.c_str()); });
  api.VorbisPlayer_Play(second);
  Pause(0.5);
  api.VorbisSePool_Play(se.c_str(), 1.0f);
  Pause(0.1);
  t("Vorbis_FinalizeAll (BGM and SE playing)", [&] { api.Vorbis_FinalizeAll(); });
  t("dlclose of the library (not an export)", [&] { return dlclose(module); });
  std::remove(freshSe.c_str());
  return 0;
}

struct Figures {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> ms;
  void Add(const std::string& label, double value) {
    if (!ms.count(label)) order.push_back(label);
    ms[label].push_back(value);
  }
};

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The bare library's open of a file, timed piece by piece; with `decode`
// the whole file is decoded too, as an SE must be before it can sound.
bool BareOpen(const std::string& path, const std::string& stem, bool decode, Figures* out) {
  OggVorbis_File vf;
  const auto t0 = Clock::now();
  if (ov_fopen(path.c_str(), &vf) != 0) return false;
  const auto t1 = Clock::now();
  const ogg_int64_t total = ov_pcm_total(&vf, -1);
  const auto t2 = Clock::now();
  vorbis_dsp_state dsp;
  vorbis_block block;
  const bool ready = vorbis_synthesis_init(&dsp, ov_info(&vf, -1)) == 0;
  if (ready) vorbis_block_init(&dsp, &block);
  const auto t3 = Clock::now();
  double checksum = 0.0;
  if (decode) {
    float** pcm = nullptr;
    int link = 0;
    for (;;) {
      const long frames = ov_read_float(&vf, &pcm, 4096, &link);
      if (frames == OV_HOLE) continue;
      if (frames <= 0) break;
      checksum += pcm[0][frames - 1];
    }
  }
  const auto t4 = Clock::now();
  if (ready) {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  ov_clear(&vf);
  const auto t5 = Clock::now();
  if (!ready || total <= 0 || checksum != checksum) return false;
  out->Add(stem + ": ov_fopen", Ms(t0, t1));
  out->Add(stem + ": ov_pcm_total", Ms(t1, t2));
  out->Add(stem + ": vorbis_synthesis_init + vorbis_block_init", Ms(t2, t3));
  if (decode) out->Add(stem + ": decode to the end (ov_read_float)", Ms(t3, t4));
  out->Add(stem + ": ov_clear (and the decoder's clear)", Ms(t4, t5));
  out->Add(stem + (decode ? ": all of it (open + decode + clear)" : ": all of it (open + clear)"),
           Ms(t0, t2) + Ms(t2, t3) + Ms(t3, t4) + Ms(t4, t5));
  return true;
}

double Worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void PrintTable(const Figures& f, const char* what) {
  std::printf("| %s | calls | median ms | worst ms |\n|---|---|---|---|\n", what);
  for (const std::string& label : f.order) {
    const std::vector<double>& v = f.ms.at(label);
    std::printf("| %s | %zu | %.3f | %.3f |\n", label.c_str(), v.size(), bench::Median(v),
                Worst(v));
  }
}

void WriteTsv(const std::string& path, const std::string& tag, const char* metric,
              const Figures& f) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  for (const std::string& label : f.order) {
    const std::vector<double>& v = f.ms.at(label);
    out << tag << '\t' << metric << '\t' << label << '\t' << bench::Median(v) << '\t' << Worst(v)
        << '\n';
  }
}

long FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double Median(const Figures& f, const std::string& label) {
  const auto it = f.ms.find(label);
  return it == f.ms.end() ? -1.0 : bench::Median(it->second);
}

}  // namespace

int main(int argc, char** argv) {
  std::string library, bgm, se, work, tsv, tag = "-";
  int rounds = 5, oneRound = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--library") library = value;
    else if (key == "--bgm") bgm = value;
    else if (key == "--se") se = value;
    else if (key == "--work") work = value;
    else if (key == "--rounds") rounds = std::stoi(value);
    else if (key == "--one-round") oneRound = std::stoi(value);
    else if (key == "--tsv") tsv = value;
    else if (key == "--tag") tag = value;
  }
  if (library.empty() || bgm.empty() || se.empty() || work.empty() || rounds < 1) {
    std::fprintf(stderr,
                 "usage: %s --library PATH/ravozezuz.dll --bgm BGM.ogg --se SE.ogg --work DIR "
                 "[--rounds N] [--tsv FILE --tag NAME]\n",
                 argv[0]);
    return 2;
  }
  if (oneRound > 0) {
    const int status = OneRound(library, bgm, se, work, oneRound);
    std::fflush(stdout);
    return status;
  }

  Figures calls;
  int failed = 0;
  for (int round = 1; round <= rounds; ++round) {
    bench::ChildSpec launch;
    launch.argv = {"/proc/self/exe", "--library", library,  "--bgm",      bgm,
                 "--se",           se,          "--work", work,         "--one-round",
                 std::to_string(round)};
    launch.stdoutPath = work + "/round-" + std::to_string(round) + ".out";
    launch.stderrPath = work + "/round-" + std::to_string(round) + ".err";
    std::string error;
    const bench::Child child = bench::StartChild(launch, &error);
    if (child.pid < 0) {
      std::fprintf(stderr, "round %d: %s\n", round, error.c_str());
      return 1;
    }
    const bench::ChildUsage usage = bench::WaitChild(child, child.startSeconds + 120.0);
    if (!usage.exited || usage.status != 0) {
      std::fprintf(stderr, "round %d failed (see %s)\n", round,
                   Shown(launch.stderrPath).c_str());
      ++failed;
      continue;
    }
    std::ifstream in(launch.stdoutPath);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string mark, label, ms;
      if (std::getline(fields, mark, '\t') && mark == "T" && std::getline(fields, label, '\t') &&
          std::getline(fields, ms)) {
        calls.Add(label, std::stod(ms));
      }
    }
  }
  if (calls.order.empty()) return 1;

  // One untimed turn each first: the files and libvorbis's code are warm.
  // Many turns, as they are short: a shared machine disturbs a few of them.
  Figures bare;
  Figures scratch;
  if (!BareOpen(bgm, "BGM", false, &scratch) || !BareOpen(se, "SE", true, &scratch)) {
    std::fprintf(stderr, "libvorbisfile cannot open the files\n");
    return 1;
  }
  for (int round = 0; round < kBareRounds; ++round) {
    BareOpen(bgm, "BGM", false, &bare);
    BareOpen(se, "SE", true, &bare);
  }

  const char* audio = std::getenv("RAVOZEZUZ_AUDIO");
  const std::string output = audio ? Shown(audio) : "(unset: the first sound system that opens)";
  const std::string failures = failed ? ", " + std::to_string(failed) + " failed" : "";
  std::printf("Library %s, output RAVOZEZUZ_AUDIO=%s. BGM %s (%.2f MB), SE %s (%.1f kB, a new copy "
              "per round). %d rounds, each a new process%s; ms the call held the calling "
              "thread.\n\n",
              Shown(library).c_str(), output.c_str(), Shown(bgm).c_str(),
              static_cast<double>(FileBytes(bgm)) / 1e6, Shown(se).c_str(),
              static_cast<double>(FileBytes(se)) / 1e3, rounds, failures.c_str());
  PrintTable(calls, "call (when)");
  std::printf(
      "\nThe bare libvorbisfile work on the same files, warm, in one process, %d turns:\n\n",
      kBareRounds);
  PrintTable(bare, "bare libvorbisfile");
  const double load = Median(calls, "VorbisPlayer_LoadFile (BGM)");
  const double warmLoad = Median(calls, "VorbisPlayer_LoadFile (BGM, again in the process)");
  const double open = Median(bare, "BGM: all of it (open + clear)");
  const double sePlay = Median(calls, "VorbisSePool_Play (first: decodes the file)");
  const double seBare = Median(bare, "SE: all of it (open + decode + clear)");
  std::printf("\nLoadFile = %.2f ms, again in the process %.2f ms, vs bare open %.2f ms (%.1f x, %.1f x); "
              "first SE play = %.2f ms vs bare open + decode %.2f ms (%.1f x); medians.\n",
              load, warmLoad, open, open > 0 ? load / open : 0.0, open > 0 ? warmLoad / open : 0.0, sePlay,
              seBare, seBare > 0 ? sePlay / seBare : 0.0);
  WriteTsv(tsv, tag, "stall_ms", calls);
  WriteTsv(tsv, tag, "bare_ms", bare);
  return failed == rounds ? 1 : 0;
}
