// Sound effects a game steers while they play: pitch, volume, pan, a stop
// with a fade, master volumes, priorities and a start on a given output
// frame, each measured on the rendered samples.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "mix/rewind.h"
#include "mix/se_pool.h"
#include "write_ahead_output.h"

namespace rvz_test {
namespace {

constexpr int kRate = 48000;
constexpr int kRamp = kRate * rvz::kRampMs / 1000;

// A sound sounding from output frame `at` with a gain on each side.
struct Heard {
  const std::vector<float>* sound;
  int64_t at;
  float left = 1, right = 1;
};

// What those sounds sum to over output frames [from, to).
std::vector<float> Sum(const std::vector<Heard>& sounds, int64_t from, int64_t to) {
  std::vector<float> out(static_cast<size_t>(to - from) * 2, 0.0f);
  for (const Heard& h : sounds) {
    for (int64_t i = from; i < to; ++i) {
      const int64_t j = i - h.at;
      if (j < 0 || j * 2 >= static_cast<int64_t>(h.sound->size())) continue;
      out[static_cast<size_t>(i - from) * 2] += (*h.sound)[static_cast<size_t>(j) * 2] * h.left;
      out[static_cast<size_t>(i - from) * 2 + 1] += (*h.sound)[static_cast<size_t>(j) * 2 + 1] * h.right;
    }
  }
  return out;
}

double WorstDifference(const std::vector<float>& a, const std::vector<float>& b, size_t fromFrame = 0) {
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (size_t i = fromFrame * 2; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::fabs(double{a[i]} - b[i]));
  }
  return worst;
}

// The first frame either channel is not silent at, or -1.
int64_t FirstSounding(const std::vector<float>& stereo) {
  for (size_t i = 0; i < stereo.size(); ++i) {
    if (stereo[i] != 0.0f) return static_cast<int64_t>(i / 2);
  }
  return -1;
}

// The last frame louder than `level` on the left, or -1.
int64_t LastAbove(const std::vector<float>& stereo, float level) {
  for (size_t i = stereo.size() / 2; i-- > 0;) {
    if (std::fabs(stereo[i * 2]) > level) return static_cast<int64_t>(i);
  }
  return -1;
}

class SeVoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tone_ = ToneFile(dir_, "tone.ogg", kRate, 2, 1.0, {1000.0, 1000.0}, {0.4f, 0.4f});
    toneFrames_ = StraightDecode(tone_);
  }
  // A rig with a pool of `voices` (and the history for a WriteAheadOutput).
  static Rig Start(int voices, bool history = false) {
    Rig rig;
    if (history) WriteAheadOutput::KeepHistory(*rig.engine);
    std::string error;
    EXPECT_TRUE(rvz::SePoolInit(*rig.engine, voices, error)) << error;
    return rig;
  }
  static int32_t Play(rvz::Mixer& e, const std::string& path, const rvz::SePlayOptions& options) {
    std::string error;
    const int32_t handle = rvz::SePoolPlay(e, rvz::SeFileSource(path), options, error);
    EXPECT_GT(handle, 0) << error;
    return handle;
  }
  TempDir dir_;
  std::string tone_;
  std::vector<float> toneFrames_;
};

// Played at half or twice its rate, a 1 kHz sound is heard at 500 Hz or
// 2 kHz, as loud, for twice or half as long.
TEST_F(SeVoicesTest, APitchScalesTheFrequencyAndTheLength) {
  const int64_t length = LastAbove(toneFrames_, 0.01f);
  const double level = Rms(Channel(toneFrames_, 0, kRate / 4, kRate / 2));
  for (const float pitch : {0.5f, 2.0f, 0.25f, 4.0f}) {
    SCOPED_TRACE(pitch);
    Rig rig = Start(1);
    Play(*rig.engine, tone_, {.pitch = pitch});
    const std::vector<float> out = rig.Render(static_cast<int>(length / pitch) + kRate / 10);
    const auto middle = static_cast<size_t>(length / pitch / 4);
    const std::vector<float> left = Channel(out, 0, middle, 3 * middle);
    EXPECT_NEAR(EstimateFrequency(left, kRate), 1000.0 * pitch, 1000.0 * pitch * 1e-3);
    EXPECT_NEAR(Rms(left), level, level * 0.01);
    EXPECT_NEAR(static_cast<double>(LastAbove(out, 0.01f)), static_cast<double>(length) / pitch, 16 * std::max(1.0f, pitch));
  }
}

// A pitch changed while the sound plays glides over the ramp: the new
// frequency after it, and no step beyond what the higher tone makes.
TEST_F(SeVoicesTest, APitchChangeGlidesWithoutAClick) {
  Rig rig = Start(1);
  const int32_t handle = Play(*rig.engine, tone_, {});
  std::vector<float> out = rig.Render(kRate / 10 + 7);
  std::string error;
  ASSERT_TRUE(rvz::SePoolSetPitch(*rig.engine, handle, 2.0f, error)) << error;
  const std::vector<float> after = rig.Render(kRate / 10);
  out.insert(out.end(), after.begin(), after.end());
  EXPECT_NEAR(EstimateFrequency(Channel(after, 0, kRamp), kRate), 2000.0, 2.0);
  const double peak = Peak(Channel(toneFrames_, 0));
  EXPECT_LT(MaxStep(Channel(out, 0)), 2 * peak * std::sin(3.1416 * 2000 / kRate) * 1.05);
}

// Volume and pan move linearly over the ramp from where they were, and are
// exact after it; a pan is a balance, as a BGM's.
TEST_F(SeVoicesTest, VolumeAndPanChangesAreRampedThenExact) {
  struct Case {
    const char* name;
    std::function<bool(rvz::Mixer&, int32_t, std::string&)> change;
    float left, right;  // the gains after it
  };
  const Case cases[] = {
      {"volume", [](auto& e, int32_t h, auto& error) { return rvz::SePoolSetVolume(e, h, 0.25f, error); }, 0.25f, 0.25f},
      {"pan right", [](auto& e, int32_t h, auto& error) { return rvz::SePoolSetPan(e, h, 0.6f, error); }, 0.4f, 1.0f},
      {"pan left", [](auto& e, int32_t h, auto& error) { return rvz::SePoolSetPan(e, h, -1.0f, error); }, 1.0f, 0.0f},
      {"volume NaN", [](auto& e, int32_t h, auto& error) { return rvz::SePoolSetVolume(e, h, NAN, error); }, 0.0f, 0.0f},
  };
  constexpr int kBefore = kRate / 10 + 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = Start(2);
    const int32_t handle = Play(*rig.engine, tone_, {});
    rig.Render(kBefore);
    std::string error;
    ASSERT_TRUE(c.change(*rig.engine, handle, error)) << error;
    const std::vector<float> out = rig.Render(kRate / 10);
    for (int ch = 0; ch < 2; ++ch) {
      const float to = ch == 0 ? c.left : c.right;
      for (int i = 0; i < kRate / 10; ++i) {
        const double gain = i < kRamp ? 1 + (to - 1) * static_cast<double>(i) / kRamp : to;
        ASSERT_NEAR(out[2 * i + ch], toneFrames_[2 * (kBefore + i) + ch] * gain, 1e-6) << ch << " " << i;
      }
    }
  }
  Rig rig = Start(1);
  std::string error;
  EXPECT_FALSE(rvz::SePoolSetVolume(*rig.engine, 7, 0.5f, error));
  EXPECT_EQ(error, "no sounding voice has handle 7");
}

// A stop with a fade falls one way along its line to 0 over its length (0
// or less: the anti-click ramp), and the voice is free after it.
TEST_F(SeVoicesTest, AStopWithAFadeFallsOneWayToSilenceAndFreesTheVoice) {
  for (const int32_t fadeMs : {100, 0, -20}) {
    SCOPED_TRACE(fadeMs);
    const int64_t fadeFrames = std::max(int64_t{fadeMs} * kRate / 1000, int64_t{kRamp});
    Rig rig = Start(1);
    const int32_t handle = Play(*rig.engine, tone_, {.volume = 0.8f});
    constexpr int kBefore = kRate / 10;
    rig.Render(kBefore);
    std::string error;
    ASSERT_TRUE(rvz::SePoolStopFade(*rig.engine, handle, fadeMs, error)) << error;
    const std::vector<float> out = rig.Render(kRate / 5);
    for (int64_t i = 0; i < kRate / 5; ++i) {
      const double gain = i < fadeFrames ? 0.8 * (1 - static_cast<double>(i) / static_cast<double>(fadeFrames)) : 0.0;
      ASSERT_NEAR(out[2 * i], toneFrames_[2 * (kBefore + i)] * gain, 1e-6) << i;
    }
    EXPECT_LT(LastAbove(out, 0.0f), fadeFrames);
    EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);
    EXPECT_FALSE(rvz::SePoolSetPitch(*rig.engine, handle, 2.0f, error));
  }
}

// A master volume for the pool and one for every BGM voice scale each
// part of the mix, ramped, on top of each voice's own volume.
TEST_F(SeVoicesTest, MasterVolumesScaleTheirPartOfTheSum) {
  const std::string bgm = ToneFile(dir_, "bgm.ogg", kRate, 2, 1.0, {440.0, 440.0}, {0.3f, 0.3f});
  constexpr int kBefore = kRate / 10;
  constexpr int kAfter = kRate / 10;
  Rig alone;
  rvz::PlayerPlay(*alone.Load(bgm));
  const std::vector<float> bgmFrames = alone.Render(kBefore + kAfter);

  Rig rig = Start(2);
  rvz::PlayerPlay(*rig.Load(bgm));
  rvz::PlayerSetVolume(*rig.player, 0.8f);
  Play(*rig.engine, tone_, {.volume = 0.5f});
  std::vector<float> out = rig.Render(kBefore);
  rvz::SePoolSetMasterVolume(*rig.engine, 0.5f);
  rvz::SetBgmMasterVolume(*rig.engine, 0.25f);
  const std::vector<float> after = rig.Render(kAfter);
  out.insert(out.end(), after.begin(), after.end());
  for (int i = 0; i < kBefore + kAfter; ++i) {
    const double ramp = std::clamp(static_cast<double>(i - kBefore) / kRamp, 0.0, 1.0);
    const double seGain = 0.5 * (1 + (0.5 - 1) * ramp), bgmGain = 0.8 * (1 + (0.25 - 1) * ramp);
    ASSERT_NEAR(out[2 * i], bgmFrames[2 * i] * bgmGain + toneFrames_[2 * i] * seGain, 1e-6) << i;
  }
  // Kept when the pool starts again.
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 1, error));
  rvz::PlayerStop(*rig.player);
  rig.Render(kRate / 10);
  Play(*rig.engine, tone_, {});
  const std::vector<float> again = rig.Render(kRate / 10);
  EXPECT_LT(WorstDifference(again, Sum({{&toneFrames_, 0, 0.5f, 0.5f}}, 0, kRate / 10)), 1e-6);
}

// With every voice busy a sound takes the voice of the lowest priority not
// above its own, the oldest among equals, and fails when every voice has a
// higher one. The sound taken fades over the ramp; after it the mix is the
// sounds left, sample for sample.
TEST_F(SeVoicesTest, ABusyPoolGivesTheVoiceOfTheLowestPriorityOldestFirst) {
  std::vector<std::string> files;
  std::vector<std::vector<float>> sounds;
  for (const double hz : {500.0, 700.0, 900.0, 1100.0, 1300.0}) {
    files.push_back(ToneFile(dir_, std::to_string(static_cast<int>(hz)) + ".ogg", kRate, 2, 0.5, {hz, hz}, {0.2f, 0.2f}));
    sounds.push_back(StraightDecode(files.back()));
  }
  constexpr int kStep = kRate / 50;
  Rig rig = Start(2);
  int64_t at = 0;
  const auto step = [&](int which, int32_t priority, const std::vector<int>& heard, const std::vector<int64_t>& starts) {
    SCOPED_TRACE(which);
    std::string error;
    const int32_t handle = rvz::SePoolPlay(*rig.engine, rvz::SeFileSource(files[which]), {.priority = priority}, error);
    if (heard.empty()) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(error, "every voice sounds with a priority above " + std::to_string(priority));
    }
    const std::vector<float> out = rig.Render(kStep);
    std::vector<Heard> expected;
    for (size_t k = 0; k < heard.size(); ++k) expected.push_back({&sounds[heard[k]], starts[k]});
    if (!heard.empty()) {
      EXPECT_LT(WorstDifference(out, Sum(expected, at, at + kStep), kRamp), 1e-6);
    }
    at += kStep;
  };
  step(0, 2, {0}, {0});
  step(1, 1, {0, 1}, {0, kStep});
  // Every voice above 0: refused, nothing changes.
  const std::vector<float> before = Sum({{&sounds[0], 0}, {&sounds[1], kStep}}, 2 * kStep, 3 * kStep);
  std::string error;
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, rvz::SeFileSource(files[2]), {.priority = 0}, error), -1);
  EXPECT_EQ(error, "every voice sounds with a priority above 0");
  EXPECT_LT(WorstDifference(rig.Render(kStep), before), 1e-6);
  at += kStep;
  step(2, 1, {0, 2}, {0, 3 * kStep});          // takes 1 (priority 1), not the older 0 (2)
  step(3, 2, {0, 3}, {0, 4 * kStep});          // takes 2, the lowest, younger than 0
  step(4, 2, {3, 4}, {4 * kStep, 5 * kStep});  // equals: takes 0, the oldest
  // VorbisSePool_Play's way (priority 0) now fails too.
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, files[0], 1.0f, error), -1);
}

// A sound asked to start at output frame N sounds from exactly N: offline,
// and under an output that has mixed far past N before it was asked and
// mixes it again (as from the rewrite on). One asked for a frame already
// heard starts at once.
TEST_F(SeVoicesTest, AStartOnTheClockSoundsFromExactlyThatFrame) {
  ASSERT_EQ(FirstSounding(toneFrames_), 0);
  constexpr int kTotal = kRate;
  {
    SCOPED_TRACE("offline");
    Rig rig = Start(2);
    std::vector<float> out = rig.Render(1000);
    Play(*rig.engine, tone_, {.startFrame = 5000});
    Play(*rig.engine, tone_, {.volume = 0.5f, .startFrame = 300});  // heard already: at once, from 1000
    const std::vector<float> rest = rig.Render(kTotal - 1000);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(FirstSounding(out), 1000);
    EXPECT_LT(WorstDifference(out, Sum({{&toneFrames_, 5000}, {&toneFrames_, 1000, 0.5f, 0.5f}}, 0, kTotal)), 1e-6);
  }
  using Out = WriteAheadOutput;
  for (const int64_t ahead : {int64_t{Out::kMargin + Out::kChunk + 123}, int64_t{Out::kAhead - 7},
                              int64_t{Out::kAhead + 4321}}) {
    SCOPED_TRACE(ahead);
    Rig rig = Start(2, true);
    Out out(*rig.engine);
    out.Write(Out::kAhead);
    for (int i = 0; i < 30; ++i) out.Play(Out::kPeriod);
    const int64_t start = out.heard + ahead;
    Play(*rig.engine, tone_, {.startFrame = start});
    out.Rewrite();
    while (out.heard < kTotal) out.Play(Out::kPeriod);
    const std::vector<float> heard(out.timeline.begin(), out.timeline.begin() + 2 * kTotal);
    EXPECT_EQ(FirstSounding(heard), start);
    EXPECT_LT(WorstDifference(heard, Sum({{&toneFrames_, start}}, 0, kTotal)), 1e-6);
  }
}

// Every steering change made while 200 ms are written ahead is heard from
// the rewrite point on exactly as if made there with nothing ahead.
TEST_F(SeVoicesTest, SteeringUnderAWriteAheadOutputIsHeardAsIfMadeAtTheRewrite) {
  const std::string bgm = ToneFile(dir_, "bgm.ogg", kRate, 2, 2.0, {440.0, 550.0}, {0.3f, 0.3f});
  const std::string longer = ToneFile(dir_, "long.ogg", kRate, 2, 2.0, {1000.0, 1200.0}, {0.3f, 0.3f});
  using Out = WriteAheadOutput;
  struct Change {
    const char* name;
    std::function<void(rvz::Mixer&, int32_t)> apply;
  };
  std::string error;
  const Change changes[] = {
      {"volume", [&](auto& e, int32_t h) { rvz::SePoolSetVolume(e, h, 0.3f, error); }},
      {"pan", [&](auto& e, int32_t h) { rvz::SePoolSetPan(e, h, -0.6f, error); }},
      {"pitch up", [&](auto& e, int32_t h) { rvz::SePoolSetPitch(e, h, 3.0f, error); }},
      {"pitch down", [&](auto& e, int32_t h) { rvz::SePoolSetPitch(e, h, 0.3f, error); }},
      {"stop with a fade", [&](auto& e, int32_t h) { rvz::SePoolStopFade(e, h, 80, error); }},
      {"master volumes", [](auto& e, int32_t) {
         rvz::SePoolSetMasterVolume(e, 0.4f);
         rvz::SetBgmMasterVolume(e, 0.6f);
       }},
      {"a stinger on the clock", [&](auto& e, int32_t) { Play(e, tone_, {.pitch = 1.5f, .startFrame = kRate * 6 / 10}); }},
      {"taken over", [&](auto& e, int32_t) { Play(e, tone_, {.pitch = 0.7f, .priority = 1}); }},
  };
  const auto start = [&](bool history) {
    Rig rig = Start(1, history);
    rvz::PlayerPlay(*rig.Load(bgm));
    // Pitched from the start, so a change meets a voice between frames.
    const int32_t handle = Play(*rig.engine, longer, {.pitch = 1.3f});
    return std::pair{std::move(rig), handle};
  };
  constexpr int kBefore = kRate / 2;
  constexpr int kAfter = kRate / 2;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    auto [ahead, handle] = start(true);
    Out out(*ahead.engine);
    out.Write(Out::kAhead);
    for (int i = 0; i < kBefore / Out::kPeriod; ++i) out.Play(Out::kPeriod);
    c.apply(*ahead.engine, handle);
    const int64_t from = out.Rewrite();
    for (int i = 0; i < kAfter / Out::kPeriod; ++i) out.Play(Out::kPeriod);

    auto [straight, straightHandle] = start(false);
    std::vector<float> expected = straight.Render(static_cast<int>(from));
    c.apply(*straight.engine, straightHandle);
    const std::vector<float> rest = straight.Render(static_cast<int>(out.heard - from));
    expected.insert(expected.end(), rest.begin(), rest.end());
    const std::vector<float> heard(out.timeline.begin(), out.timeline.begin() + static_cast<ptrdiff_t>(expected.size()));
    EXPECT_LT(WorstDifference(heard, expected), 1e-6);
  }
}

}  // namespace
}  // namespace rvz_test
