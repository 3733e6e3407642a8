// The whole library heard: schedules of every command a caller can give,
// played through the built ravozezuz.dll in real time into the wav output
// and into private PulseAudio and PipeWire sinks, every heard sample held
// to the table of invariants (invariants.h).
//
// Short mode (the default): the seeds of kShortSeeds, a short schedule
// each, and the fixed cases of kCases. Long mode:
// RAVOZEZUZ_LISTEN_KEEP=DIR keeps a failing run's media and recordings.
//   RAVOZEZUZ_LISTEN_MINUTES=30 [RAVOZEZUZ_LISTEN_SEED=N] listening_tests --gtest_filter='*Long*'
// runs minute-long schedules from seed N (default 1000) on, for that many
// minutes per output. A failing seed is printed; add it to kShortSeeds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alignment.h"
#include "api_binding.h"
#include "expectation.h"
#include "fixtures.h"
#include "invariants.h"
#include "performer.h"
#include "recording.h"
#include "schedule.h"
#include "temp_folder.h"

namespace listening {
namespace {

// Seeds that found a defect once, and the short schedule CI runs.
struct SeedCase {
  uint64_t seed;
  int64_t durationMs;
};
constexpr SeedCase kShortSeeds[] = {{1, 20000}};

// Fixed schedules, one per defect heard once; BGM 0 (the sine) plays at
// volume 1 from 0 ms.
struct FixedCase {
  const char* name;
  const char* schedule;
  std::vector<Output> outputs;
};

std::string Repeat(int times, int64_t fromMs, int64_t everyMs, const std::string& command) {
  std::string text;
  for (int i = 0; i < times; ++i) text += std::to_string(fromMs + i * everyMs) + " " + command + "\n";
  return text;
}

std::string SeekBackAndForth() {
  std::string text;
  for (int i = 0; i < 10; ++i) text += std::to_string(450 * (i + 1)) + " seek " + (i % 2 ? "5000" : "8000") + "\n";
  return text;
}

const std::string kSeeks = SeekBackAndForth();
const std::string kSeOverSe = [] {
  std::string text;
  // A voice near its end (already mixed to it, ahead of what is heard)
  // when another starts.
  for (int i = 0; i < 5; ++i) {
    text += std::to_string(500 + 1500 * i) + " se 1 0.8\n" + std::to_string(1400 + 1500 * i) + " se 0 0.8\n";
  }
  return text;
}();
const std::string kManyVoices = "0 poolinit 64\n" + Repeat(400, 100, 25, "se 1 0.02");

const std::string kFadeAfterShortFade = Repeat(4, 500, 1500, "fadeout 700") + Repeat(4, 800, 1500, "fadein 300000");
// A fade-in asked while a start on the clock waits, then a seek soon after
// the start, and a start soon enough to be mixed at once.
const std::string kFadeInOnTheClock =
    "1000 stop\n1100 playat 210\n1170 fadein 300000\n1350 seek 10291\n2500 fadein 1000\n"
    "4000 stop\n4100 fadein 3000\n4110 playat 5\n6000 fadeout 500\n";
const std::string kRecreates = Repeat(6, 500, 600, "recreate 0 0") + Repeat(6, 800, 600, "recreate 1 0");

const std::vector<FixedCase>& Cases() {
  static const std::vector<FixedCase> cases = {
      {"SeeksWhilePlaying", kSeeks.c_str(), {Output::kWav, Output::kPulseAudio, Output::kPipeWire}},
      {"FadeOutRightAfterPlay",
       "1000 stop\n1010 play\n1020 fadeout 1500\n3000 stop\n3010 load 0\n3020 play\n3030 fadeout 1500\n5000 volume 1\n",
       {Output::kWav}},
      {"LoadWhilePlaying", "1000 load 1\n1100 play\n2000 load 0\n2100 play\n3000 load 1\n3500 play\n", {Output::kWav}},
      {"LongFadeOut", "500 loop\n600 fadeout 700000\n19000 volume 1\n", {Output::kWav}},
      {"PoolInitWhileAnSeSounds",
       "500 se 1 1\n800 poolinit 8\n1500 se 1 1\n1830 poolinit 4\n2500 se 1 1\n2870 poolinit 8\n", {Output::kWav}},
      {"LoopSwitchedJustBeforeLoopEnd",
       "0 load 1\n10 play\n20 loop\n500 seek 11500\n870 noloop\n2500 seek 11500\n2870 loop\n4000 noloop\n",
       {Output::kWav, Output::kPulseAudio}},
      {"ShortSeOverAnother", kSeOverSe.c_str(), {Output::kWav, Output::kPulseAudio}},
      {"PositionWithManyVoices", kManyVoices.c_str(), {Output::kWav, Output::kPulseAudio}},
      {"LoopRegionsAndStartsOnTheClock",
       "200 loop\n500 region 1000 3000\n4000 stop\n4050 region 2000 2500\n4100 playat 300\n6000 region -1 -1\n"
       "7000 pause\n7200 playat 200\n9000 stop\n9050 playat 0\n",
       {Output::kWav, Output::kPulseAudio}},
      // The file's own end after a seek, at the phase the seek gives.
      {"FileEndsAfterSeeks", "500 seek 19894\n1500 seek 19304\n", {Output::kWav}},
      // Destroyed and made again while it plays: the old ramps out, the new
      // sounds once its first frames are decoded.
      {"RecreateWhilePlaying", kRecreates.c_str(), {Output::kWav, Output::kPipeWire}},
      // A fade moves on only while playing: not at the file's end, not when
      // asked there.
      {"FadesWhileEnded",
       "500 fadeout 5000\n1100 seek 19600\n2100 seek 13792\n2450 fadeout 700000\n4000 fadeout 5\n"
       "4300 seek 19600\n5000 fadein 5\n5200 fadeout 2147483647\n5400 seek 1000\n5800 fadein 700000\n",
       {Output::kWav, Output::kPulseAudio}},
      // A fade after a short one starts where that one was heard to be.
      {"FadeAfterAShortFade", kFadeAfterShortFade.c_str(), {Output::kPipeWire, Output::kPulseAudio}},
      // A fade-in under way, or asked while it waits, rises from silence at
      // a start on the clock.
      {"FadeInOnTheClock", kFadeInOnTheClock.c_str(), {Output::kWav, Output::kPulseAudio}},
      {"FadeThenLoadThenSeek",
       "1000 fadeout 200\n1001 load 0\n1002 play\n1003 seek 5270\n3000 fadeout 300\n3001 stop\n3002 seek 2000\n"
       "3003 play\n5000 volume 1\n",
       {Output::kWav, Output::kPipeWire}},
      // Looping, past the region's end: the file's end wraps to its start.
      {"WrapPastTheRegionsEnd", "200 region 7930 18230\n300 seek 19600\n500 loop\n1500 seek 19650\n", {Output::kWav}},
  };
  return cases;
}

Reaction ReactionOf(Output output) {
  // wav: a 10 ms render block; the servers: a rewrite margin of about 20 ms
  // and their periods, on top of the mark's own latency.
  return output == Output::kWav ? Reaction{15, 40} : Reaction{30, 50};
}

// Plays the schedule and checks what was heard; the failure names `label`.
void Listen(Output output, const Schedule& schedule, const std::string& label) {
  const std::string missing = MissingFor(output);
  if (!missing.empty()) GTEST_SKIP() << OutputName(output) << ": " << missing;
  fixture::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  Fixtures media;
  std::string error;
  ASSERT_TRUE(MakeFixtures(dir.path().string(), &media, &error)) << error;
  Recording recording(output, dir.path().string());
  ASSERT_TRUE(recording.Start(&error)) << error;
  static rvz_test::Api api;
  if (!api.module) {
    ASSERT_TRUE(rvz_test::Bind(api)) << dlerror();
  }
  const Performance run = Perform(api, schedule, media, recording);
  ASSERT_EQ(run.error, "") << label;
  const Reaction reaction = ReactionOf(output);
  const Expectation expected = Expect(run, media, reaction);
  const std::vector<Violation> found = CheckAll({run, media, recording, expected, reaction});
  std::string report = "\n  segments (mark's call -> its onset):";
  for (const Segment& seg : Align(run, recording)) {
    report += " " + std::to_string(static_cast<int64_t>(seg.markMs)) + " ms -> frame " + std::to_string(seg.onsetFrame);
  }
  for (size_t i = 0; i < found.size() && i < 12; ++i) report += "\n  " + Explain(found[i], run);
  const char* keep = std::getenv("RAVOZEZUZ_LISTEN_KEEP");
  if (!found.empty() && keep) {
    std::error_code ignored;
    const auto to = std::filesystem::path(keep) / (label + " " + OutputName(output));
    std::filesystem::create_directories(to, ignored);
    // The files only: a server's folder holds its sockets too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ignored)) {
      if (entry.is_regular_file(ignored)) {
        std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
      }
    }
  }
  EXPECT_TRUE(found.empty()) << label << " under " << OutputName(output) << ": " << found.size()
                             << " finding(s)" << report;
}

std::vector<BgmFacts> FactsOf() {
  // The fixtures' lengths and loop ends, as MakeFixtures writes them.
  return {{20000, 20000, 0, true}, {14000, 12000, 2000, false}};
}

class Listening : public testing::TestWithParam<Output> {};

TEST_P(Listening, ShortSchedules) {
  for (const SeedCase& c : kShortSeeds) {
    Listen(GetParam(), RandomSchedule(c.seed, c.durationMs, FactsOf(), 3), "seed " + std::to_string(c.seed));
  }
}

TEST_P(Listening, LongSchedules) {
  const char* minutes = std::getenv("RAVOZEZUZ_LISTEN_MINUTES");
  if (!minutes || std::atof(minutes) <= 0) GTEST_SKIP() << "set RAVOZEZUZ_LISTEN_MINUTES to run";
  const char* first = std::getenv("RAVOZEZUZ_LISTEN_SEED");
  uint64_t seed = first ? std::strtoull(first, nullptr, 10) : 1000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(minutes) * 60);
  while (std::chrono::steady_clock::now() < until) {
    Listen(GetParam(), RandomSchedule(seed, 60000, FactsOf(), 3), "seed " + std::to_string(seed));
    ++seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Listening, testing::Values(Output::kWav, Output::kPulseAudio, Output::kPipeWire),
                         [](const testing::TestParamInfo<Output>& info) { return std::string(OutputName(info.param)); });

struct CaseOnOutput {
  size_t index;
  Output output;
};

std::vector<CaseOnOutput> AllCases() {
  std::vector<CaseOnOutput> all;
  for (size_t i = 0; i < Cases().size(); ++i) {
    for (Output o : Cases()[i].outputs) all.push_back({i, o});
  }
  return all;
}

class ListeningCase : public testing::TestWithParam<CaseOnOutput> {};

TEST_P(ListeningCase, HeardAsAsked) {
  const FixedCase& c = Cases()[GetParam().index];
  Schedule schedule;
  std::string bad;
  ASSERT_TRUE(ParseSchedule(c.schedule, &schedule, &bad)) << bad;
  Listen(GetParam().output, schedule, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListeningCase, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<CaseOnOutput>& info) {
                           return std::string(Cases()[info.param.index].name) + "_" + OutputName(info.param.output);
                         });

}  // namespace
}  // namespace listening
