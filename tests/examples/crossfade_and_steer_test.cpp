// examples/crossfade_and_steer run as a developer runs it, headless through
// the wav output at real time: the events it prints, in the order heard,
// and what its render holds (the crossfade, the SE's steering, its stop).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <map>
#include <utility>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ogg_fixture.h"
#include "straight_decode.h"
#include "temp_folder.h"
#include "wav_capture.h"

namespace {

constexpr int kRate = 48000;
constexpr double kToneA = 330, kToneB = 550, kToneSe = 1200, kSePitch = 1.5;
constexpr float kAmplitude = 0.4f;
constexpr int64_t kCrossfadeFrames = kRate * 750 / 1000;  // the example's crossfade
constexpr int64_t kSeStopFrames = kRate * 200 / 1000;     // its SE's stop fade
// Windows of whole tenths of a second: each tone an exact bin, so the
// others add nothing to it.
constexpr int64_t kWindow = kRate / 10;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The amplitude of the sine at `hz` in frames [from, from + frames) of one
// channel of the stereo render (a single bin of the DFT).
double ToneAmplitude(const std::vector<float>& stereo, int channel, int64_t from, int64_t frames, double hz) {
  double re = 0, im = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const double x = stereo[static_cast<size_t>(2 * (from + i) + channel)];
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += x * std::cos(phase);
    im += x * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

// What the example printed: each "clock N: what" line as what -> N, and the
// events in order with their clock samples apart.
struct Printed {
  std::map<std::string, int64_t> saidAt;
  std::vector<std::string> events;
  std::vector<int64_t> eventClocks;
  std::map<std::string, int64_t> startsAt;  // "A", "B": the clock sample asked
};

Printed Parse(const std::string& text) {
  Printed printed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    long long clock = 0, at = 0;
    char name = 0;
    int used = 0;
    if (line.rfind("event ", 0) == 0) {
      const size_t split = line.rfind(" at ");
      printed.events.push_back(line.substr(0, split));
      printed.eventClocks.push_back(split == std::string::npos ? -1 : std::stoll(line.substr(split + 4)));
    } else if (std::sscanf(line.c_str(), "clock %lld: %c starts at clock %lld", &clock, &name, &at) == 3) {
      printed.startsAt[std::string(1, name)] = at;
    } else if (std::sscanf(line.c_str(), "clock %lld: %n", &clock, &used) == 1 && used > 0) {
      printed.saidAt[line.substr(static_cast<size_t>(used))] = clock;
    }
  }
  return printed;
}

TEST(CrossfadeAndSteer, PrintsTheEventsInOrderAndItsRenderHoldsTheCrossfadeAndTheSteering) {
  fixture::TempFolder dir("example-test");
  ASSERT_FALSE(dir.path().empty());
  const std::string a = dir.Path("a.ogg"), b = dir.Path("b.ogg"), seFile = dir.Path("se.ogg");
  // A loops once during the crossfade; B outlasts the run.
  ASSERT_TRUE(fixture::WriteToneFile(a, kRate, 2, 1.2, {kToneA, kToneA}, {kAmplitude, kAmplitude}));
  ASSERT_TRUE(fixture::WriteToneFile(b, kRate, 2, 6.0, {kToneB, kToneB}, {kAmplitude, kAmplitude}));
  ASSERT_TRUE(fixture::WriteToneFile(seFile, kRate, 2, 2.5, {kToneSe, kToneSe}, {kAmplitude, kAmplitude}));

  const std::string capture = dir.Path("render.wav"), out = dir.Path("out.txt"), err = dir.Path("err.txt");
  const std::string command = "env -u RAVOZEZUZ_WAV_SPEED RAVOZEZUZ_AUDIO='wav:" + capture + "' '" EXAMPLE_PROGRAM
                              "' '" + a + "' '" + b + "' '" + seFile + "' > '" + out + "' 2> '" + err + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(out) << ReadText(err);
  const std::string text = ReadText(out);
  EXPECT_EQ(ReadText(err), "");
  for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "not plain ASCII:\n" << text;

  Printed printed = Parse(text);
  // The crossfade's two fades end together when the output heard A's
  // fade start on B's first frame: then either may be told first.
  if (printed.events.size() > 2 && printed.events[1] == "event FADE_FINISHED A out") {
    std::swap(printed.events[1], printed.events[2]);
    std::swap(printed.eventClocks[1], printed.eventClocks[2]);
  }
  const std::vector<std::string> expected{
      "event BGM_LOOPED A count 1", "event FADE_FINISHED B in", "event FADE_FINISHED A out",
      "event SE_ENDED 1",           "event FADE_FINISHED B out",
  };
  ASSERT_EQ(printed.events, expected) << text;
  EXPECT_LE(printed.eventClocks[1], printed.eventClocks[2]) << text;
  ASSERT_EQ(printed.startsAt.size(), 2u) << text;
  for (const char* said : {"A fades out", "SE 1 plays from memory", "SE volume 0.4", "SE pan right", "SE pitch 1.5",
                           "SE stops, fading", "B fades out"}) {
    ASSERT_EQ(printed.saidAt.count(said), 1u) << said << "\n" << text;
  }
  const int64_t startA = printed.startsAt.at("A"), startB = printed.startsAt.at("B");
  // B's fade-in ends its length after B's first frame, exactly.
  EXPECT_NEAR(printed.eventClocks[1], startB + kCrossfadeFrames, 1) << text;
  EXPECT_LT(text.rfind("done\n"), text.size()) << text;

  const std::vector<float> render = rvz_test::ReadWav(capture);
  ASSERT_GE(static_cast<int64_t>(render.size() / 2), printed.saidAt.at("B fades out")) << text;

  // Until B's clock sample the render is A alone, from its own clock
  // sample on, sample for sample: nothing of B sounds before it.
  fixture::Decoded fileA;
  ASSERT_TRUE(fixture::DecodeFile(a, &fileA));
  const int64_t lengthA = static_cast<int64_t>(fileA.interleaved.size() / 2);
  double worst = 0;
  for (int64_t n = 0; n < startB; ++n) {
    for (int c = 0; c < 2; ++c) {
      const double heardA = n < startA ? 0.0 : fileA.interleaved[static_cast<size_t>(2 * ((n - startA) % lengthA) + c)];
      worst = std::max(worst, std::fabs(render[static_cast<size_t>(2 * n + c)] - heardA));
    }
  }
  EXPECT_LT(worst, 1e-6) << "A alone, from clock sample " << startA << ", until " << startB;
  // And B rises from its very clock sample: what is not A is there within
  // a millisecond (its fade starts from silence, so its first frames are
  // tiny).
  int64_t firstOfB = -1;
  for (int64_t n = startB; n < startB + kWindow && firstOfB < 0; ++n) {
    const double heardA = fileA.interleaved[static_cast<size_t>(2 * ((n - startA) % lengthA))];
    if (std::fabs(render[static_cast<size_t>(2 * n)] - heardA) > 1e-6) firstOfB = n;
  }
  EXPECT_GE(firstOfB, startB);
  EXPECT_LE(firstOfB, startB + kRate / 1000) << "B's clock sample " << startB;

  // The crossfade's sum: A's tone falls while B's rises over the same
  // length, the two adding up to about one tone all along.
  const double fullA = ToneAmplitude(render, 0, startB - kWindow, kWindow, kToneA);
  EXPECT_NEAR(fullA, kAmplitude, 0.05);
  EXPECT_LT(ToneAmplitude(render, 0, startB - kWindow, kWindow, kToneB), 0.01);
  double lastA = 1.0, lastB = 0;
  for (int64_t at = startB; at + kWindow <= startB + kCrossfadeFrames; at += kWindow / 2) {
    const double levelA = ToneAmplitude(render, 0, at, kWindow, kToneA) / fullA;
    const double levelB = ToneAmplitude(render, 0, at, kWindow, kToneB) / fullA;
    SCOPED_TRACE(testing::Message() << "crossfade at " << (at - startB) << " frames");
    EXPECT_LE(levelA, lastA + 0.02);
    EXPECT_GE(levelB, lastB - 0.02);
    EXPECT_NEAR(levelA + levelB, 1.0, 0.12);
    lastA = levelA;
    lastB = levelB;
  }
  const int64_t middle = startB + kCrossfadeFrames / 2 - kWindow / 2;
  EXPECT_NEAR(ToneAmplitude(render, 0, middle, kWindow, kToneA) / fullA, 0.5, 0.1);
  EXPECT_NEAR(ToneAmplitude(render, 0, middle, kWindow, kToneB) / fullA, 0.5, 0.1);
  const int64_t after = printed.eventClocks[2];
  EXPECT_LT(ToneAmplitude(render, 0, after, kWindow, kToneA), 0.005) << "A faded out and stopped";
  EXPECT_NEAR(ToneAmplitude(render, 0, after, kWindow, kToneB) / fullA, 1.0, 0.05) << "B at full";

  // The SE, each change heard within a window after it was made (the
  // windows leave the ramps and the output's latency out).
  const auto se = [&](const char* said, int channel, double hz) {
    const int64_t from = printed.saidAt.at(said) + kWindow;
    return ToneAmplitude(render, channel, from, 2 * kWindow, hz);
  };
  const double played = se("SE 1 plays from memory", 0, kToneSe);
  EXPECT_NEAR(played, 0.8 * kAmplitude, 0.05) << "at volume 0.8";
  EXPECT_NEAR(se("SE 1 plays from memory", 1, kToneSe) / played, 1.0, 0.05) << "centred";
  EXPECT_NEAR(se("SE volume 0.4", 0, kToneSe) / played, 0.5, 0.05);
  EXPECT_NEAR(se("SE volume 0.4", 1, kToneSe) / played, 0.5, 0.05);
  // Panned right: the left fades, the right stays.
  EXPECT_LT(se("SE pan right", 0, kToneSe) / played, 0.02);
  EXPECT_NEAR(se("SE pan right", 1, kToneSe) / played, 0.5, 0.05);
  // Pitched up: the tone moves up by the ratio, at the same level.
  EXPECT_LT(se("SE pitch 1.5", 1, kToneSe) / played, 0.02);
  EXPECT_NEAR(se("SE pitch 1.5", 1, kToneSe * kSePitch) / played, 0.5, 0.08);
  EXPECT_LT(se("SE pitch 1.5", 0, kToneSe * kSePitch) / played, 0.02);
  // Stopped with its fade: told once the fade is heard, silent after.
  const int64_t stop = printed.saidAt.at("SE stops, fading");
  EXPECT_GE(printed.eventClocks[3], stop + kSeStopFrames);
  EXPECT_LT(printed.eventClocks[3], stop + kSeStopFrames + kWindow);
  for (int c = 0; c < 2; ++c) {
    EXPECT_LT(ToneAmplitude(render, c, printed.eventClocks[3], 2 * kWindow, kToneSe * kSePitch), 1e-4);
    EXPECT_LT(ToneAmplitude(render, c, printed.eventClocks[3], 2 * kWindow, kToneSe), 1e-4);
  }
}

}  // namespace
