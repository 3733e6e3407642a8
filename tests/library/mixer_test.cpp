// Gains, pan, mute, fades and the absence of clicks, measured on the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <utility>

#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "decode/sample_clamp.h"
#include "mix/gain_ramp.h"
#include "mix/mixer.h"

namespace rvz_test {
namespace {

constexpr int kRate = 48000;
constexpr float kAmp = 0.5f;
// The RMS of a sine is its amplitude over the square root of two, here about 0.354.
const double kToneRms = kAmp / std::numbers::sqrt2;

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sides differ in frequency, and three seconds outlast what the tests play, even the seek
    // to 1777 ms with 200 ms rendered after it.
    path_ = ToneFile(dir_, "tone.ogg", kRate, 2, 3.0, {440.0, 550.0}, {kAmp, kAmp});
  }
  TempDir dir_;
  std::string path_;
};

struct GainCase {
  float volume;
  float pan;
  double left;   // expected gain on each side
  double right;
};

TEST_F(MixerTest, VolumeAndPanScaleEachSide) {
  // Pan lowers only the side it turns away from: volume 0.8 at pan -0.5 leaves 0.8 on the left and
  // 0.8 x 0.5 = 0.4 on the right. Values out of range act as the nearest limit, so volume 1.5
  // plays as 1 and pan 7 as 1.
  const GainCase cases[] = {
      {1.0f, 0.0f, 1.0, 1.0},   {0.5f, 0.0f, 0.5, 0.5},   {0.25f, 0.0f, 0.25, 0.25},
      {0.0f, 0.0f, 0.0, 0.0},   {1.5f, 0.0f, 1.0, 1.0},   {-0.3f, 0.0f, 0.0, 0.0},
      {1.0f, -1.0f, 1.0, 0.0},  {1.0f, 1.0f, 0.0, 1.0},   {1.0f, 0.5f, 0.5, 1.0},
      {0.8f, -0.5f, 0.8, 0.4},  {1.0f, -3.0f, 1.0, 0.0},  {1.0f, 7.0f, 0.0, 1.0},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "volume " << c.volume << " pan " << c.pan);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path_);
    rvz::PlayerSetVolume(p, c.volume);
    rvz::PlayerSetPan(p, c.pan);
    rvz::PlayerPlay(p);
    const std::vector<float> out = rig.Render(kRate / 2);
    const size_t from = kRate / 20;  // past the start ramp
    EXPECT_NEAR(Rms(Channel(out, 0, from)), c.left * kToneRms, 0.02 * kToneRms + 1e-6);
    EXPECT_NEAR(Rms(Channel(out, 1, from)), c.right * kToneRms, 0.02 * kToneRms + 1e-6);
    // The RMS tolerance would let a faint leak through, so a side with no gain must be exactly
    // zero.
    if (c.left == 0) {
      EXPECT_EQ(Peak(Channel(out, 0, from)), 0.0);
    }
    if (c.right == 0) {
      EXPECT_EQ(Peak(Channel(out, 1, from)), 0.0);
    }
    // The stored volume is the clamped one, not the value passed in.
    EXPECT_FLOAT_EQ(p.volume.load(), std::clamp(c.volume, 0.0f, 1.0f));
  }
}

TEST_F(MixerTest, MuteSilencesWhileThePositionGoesOn) {
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path_);
  rvz::PlayerSetMute(p, true);
  rvz::PlayerPlay(p);
  // Muted before it starts, the voice must give exact zeros from the first frame, with no ramp
  // heard.
  const std::vector<float> muted = rig.Render(kRate / 2);
  EXPECT_EQ(Peak(muted), 0.0);
  EXPECT_NEAR(rvz::PlayerPositionMs(p), 500.0, 1.0);
  rvz::PlayerSetMute(p, false);
  const std::vector<float> heard = rig.Render(kRate / 2);
  EXPECT_NEAR(Rms(Channel(heard, 0, kRate / 20)), kToneRms, 0.02 * kToneRms);
  EXPECT_NEAR(rvz::PlayerPositionMs(p), 1000.0, 1.0);
}

// Level of each 10 ms window of the left channel, relative to the tone.
std::vector<double> Envelope(const std::vector<float>& out) {
  std::vector<double> env;
  // A window is 480 frames, 4.4 cycles of the 440 Hz tone. As that is not a whole number, the
  // measured level wavers slightly even at constant gain, which the tolerances of the fade test
  // must take up.
  const size_t window = kRate / 100;
  for (size_t at = 0; at + window <= out.size() / 2; at += window) {
    env.push_back(Rms(Channel(out, 0, at, at + window)) / kToneRms);
  }
  return env;
}

TEST_F(MixerTest, FadesAreLinearOnTheSampleClockAndFreezeWhilePaused) {
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path_);
  rvz::PlayerSetVolume(p, 0.5f);
  rvz::PlayerPlay(p);
  // Lets the start ramp finish, so that the fade alone shapes the windows measured next.
  rig.Render(kRate / 10);
  rvz::PlayerStartFade(p, false, 1000);
  const std::vector<double> down = Envelope(rig.Render(kRate * 6 / 10));  // 600 ms
  for (size_t w = 0; w < down.size(); ++w) {
    // The fade multiplies the volume of 0.5 and spans 100 windows. Each is compared at its middle:
    // window 0 at 0.5 x 0.995, window 59 at 0.5 x 0.405.
    const double expected = 0.5 * (1.0 - (w + 0.5) / 100.0);
    EXPECT_NEAR(down[w], expected, 0.02) << "window " << w;
  }
  // Paused for a second: the fade does not move on.
  rvz::PlayerPause(p, true);
  // The first 20 ms are left out because the pause itself ramps down.
  EXPECT_EQ(Peak(Channel(rig.Render(kRate), 0, kRate / 50)), 0.0);
  rvz::PlayerPause(p, false);
  // About 400 ms of the fade remain. Window 2 is centred 25 ms in, so it sits a little under 0.4
  // of the volume; window 45 begins at 450 ms, past the end of the fade.
  const std::vector<double> rest = Envelope(rig.Render(kRate * 6 / 10));
  // After the resume ramp the fade goes on from about 0.39 x 0.5...
  EXPECT_NEAR(rest[2], 0.5 * 0.37, 0.02);
  // ...and ends in silence 400 ms of playing later, the volume untouched.
  for (size_t w = 45; w < rest.size(); ++w) EXPECT_EQ(rest[w], 0.0) << "window " << w;
  EXPECT_FLOAT_EQ(p.volume.load(), 0.5f);
  // 100 + 600 + 600 ms were rendered unpaused, so the position should be near 1300 ms.
  const double before = rvz::PlayerPositionMs(p);
  EXPECT_GT(before, 1290.0);  // silent, but playing on

  rvz::PlayerStartFade(p, true, 200);
  const std::vector<double> up = Envelope(rig.Render(kRate * 3 / 10));
  // The fade in takes 20 windows, from 0.0125 in the first to 0.4875 in the last. Window 20, where
  // the ramp meets the full level, is not checked.
  for (size_t w = 0; w < 20; ++w) EXPECT_NEAR(up[w], 0.5 * (w + 0.5) / 20.0, 0.02) << w;
  for (size_t w = 21; w < up.size(); ++w) EXPECT_NEAR(up[w], 0.5, 0.02) << w;
}

struct StepCase {
  const char* name;
  std::function<void(rvz::BgmVoice&)> change;
};

// The tone's own largest step between samples is 2 pi f A / rate (0.036 for
// 550 Hz at 0.5); an unramped change of level would jump by up to 0.5.
TEST_F(MixerTest, NoClickAroundAnyChange) {
  // Taken from the 550 Hz side, the steeper one. The 440 Hz side steps by 0.029 at most and is
  // held to the same limit.
  const double ownStep = 2 * std::numbers::pi * 550.0 * kAmp / kRate;
  const StepCase cases[] = {
      {"volume", [](rvz::BgmVoice& p) { rvz::PlayerSetVolume(p, 0.1f); }},
      {"pan left", [](rvz::BgmVoice& p) { rvz::PlayerSetPan(p, -1.0f); }},
      {"pan right", [](rvz::BgmVoice& p) { rvz::PlayerSetPan(p, 1.0f); }},
      {"mute", [](rvz::BgmVoice& p) { rvz::PlayerSetMute(p, true); }},
      {"pause", [](rvz::BgmVoice& p) { rvz::PlayerPause(p, true); }},
      {"seek", [](rvz::BgmVoice& p) { rvz::PlayerSeekMs(p, 1777); }},
      {"stop", [](rvz::BgmVoice& p) { rvz::PlayerStop(p); }},
      {"fade out 0 ms", [](rvz::BgmVoice& p) { rvz::PlayerStartFade(p, false, 0); }},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path_);
    rvz::PlayerPlay(p);
    std::vector<float> out = rig.Render(kRate / 10);
    c.change(p);
    const std::vector<float> after = rig.Render(kRate / 5);
    // The two renders are joined so that the step across the moment of the change is measured as
    // well.
    out.insert(out.end(), after.begin(), after.end());
    const size_t from = kRate / 20;  // past the start ramp
    for (int ch = 0; ch < 2; ++ch) {
      // A ramp adds a little slope to the tone's own, hence the tenth of headroom: the limit is
      // about 0.0396.
      EXPECT_LT(MaxStep(Channel(out, ch, from)), ownStep * 1.1) << "channel " << ch;
    }
  }
}

TEST_F(MixerTest, NoClickWhenResumingOrRestarting) {
  const double ownStep = 2 * std::numbers::pi * 550.0 * kAmp / kRate;
  const StepCase cases[] = {
      {"resume", [](rvz::BgmVoice& p) { rvz::PlayerPause(p, false); }},
      {"unmute", [](rvz::BgmVoice& p) { rvz::PlayerSetMute(p, false); }},
      {"play after stop", [](rvz::BgmVoice& p) { rvz::PlayerPlay(p); }},
  };
  // Paired with `cases` by index: entry i silences the voice and case i brings it back. Keep both
  // lists in the same order and of equal length.
  const std::function<void(rvz::BgmVoice&)> silence[] = {
      [](rvz::BgmVoice& p) { rvz::PlayerPause(p, true); },
      [](rvz::BgmVoice& p) { rvz::PlayerSetMute(p, true); },
      [](rvz::BgmVoice& p) { rvz::PlayerStop(p); },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path_);
    rvz::PlayerPlay(p);
    rig.Render(kRate / 10);
    silence[i](p);
    // Gives the voice 100 ms to ramp down, so that the change starts from silence.
    std::vector<float> out = rig.Render(kRate / 10);
    cases[i].change(p);
    const std::vector<float> after = rig.Render(kRate / 10);
    out.insert(out.end(), after.begin(), after.end());
    for (int ch = 0; ch < 2; ++ch) EXPECT_LT(MaxStep(Channel(out, ch)), ownStep * 1.1);
    // A voice that stayed silent would pass the step check, so the tone must also be back at
    // nearly full level after 20 ms.
    EXPECT_GT(Rms(Channel(after, 0, kRate / 50)), 0.9 * kToneRms);
  }
}

struct FadeAfterStartCase {
  const char* name;
  std::function<void(Rig&)> before;  // ends with the player stopped or just loaded
  bool fadeOut;                      // asked for right after Play
  bool playing;                      // when the new start was made
};

// A new start (a load, or Stop) is heard without the fades asked before it,
// and with those asked after it, at once or not.
TEST_F(MixerTest, AFadeAskedRightAfterANewStartIsHeard) {
  const auto fadedOutThenStopped = [](Rig& rig) {
    rvz::PlayerPlay(*rig.player);
    rvz::PlayerStartFade(*rig.player, false, 50);
    rig.Render(kRate / 10);
    rvz::PlayerStop(*rig.player);
  };
  const std::string path = path_;
  const FadeAfterStartCase cases[] = {
      {"after a load", [](Rig&) {}, true, false},
      {"after a load while playing", [path](Rig& rig) {
         rvz::PlayerPlay(*rig.player);
         rig.Render(kRate / 10);
         std::string error;
         ASSERT_TRUE(rvz::LoadPlayerFile(*rig.engine, *rig.player, path, error)) << error;
       }, true, true},
      {"after Stop", fadedOutThenStopped, true, true},
      {"after Stop, none asked", fadedOutThenStopped, false, true},
  };
  for (const FadeAfterStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Load(path_);
    c.before(rig);
    rvz::PlayerPlay(*rig.player);
    if (c.fadeOut) rvz::PlayerStartFade(*rig.player, false, 200);
    const std::vector<double> level = Envelope(rig.Render(kRate * 3 / 10));
    // The fade starts with the new start, after the old one's ramp out.
    const double startMs = c.playing ? rvz::kRampMs : 0;
    for (size_t w = 1; w < level.size(); ++w) {
      const double ms = (w + 0.5) * 10 - startMs;
      const double expected = c.fadeOut ? std::max(0.0, 1.0 - ms / 200.0) : 1.0;
      EXPECT_NEAR(level[w], expected, 0.03) << "window " << w;
    }
  }
}

// A fade asked before a load or Stop is dropped with it, also when a seek
// follows before the mixer reaches the new start (it moves from the old
// start straight to the seek's).
TEST_F(MixerTest, AFadeBeforeALoadOrStopIsDroppedWhenASeekFollows) {
  const std::string path = path_;
  const std::pair<const char*, std::function<void(Rig&)>> cases[] = {
      {"load", [path](Rig& rig) {
         std::string error;
         ASSERT_TRUE(rvz::LoadPlayerFile(*rig.engine, *rig.player, path, error)) << error;
       }},
      {"Stop", [](Rig& rig) { rvz::PlayerStop(*rig.player); }},
  };
  for (const auto& [name, restart] : cases) {
    SCOPED_TRACE(name);
    Rig rig;
    rig.Load(path_);
    rvz::PlayerPlay(*rig.player);
    rig.Render(kRate / 10);
    rvz::PlayerStartFade(*rig.player, false, 200);
    restart(rig);
    rvz::PlayerSeekMs(*rig.player, 1000);
    rvz::PlayerPlay(*rig.player);
    const std::vector<double> level = Envelope(rig.Render(kRate * 4 / 10));
    // After the old start's ramp out and the new one's ramp in: full gain.
    for (size_t w = 2; w < level.size(); ++w) EXPECT_NEAR(level[w], 1.0, 0.03) << "window " << w;
  }
}

// A fade of 700 s moves by 1/700 of the way each second, from its first
// frame: the gain heard is the faded mix over the same mix unfaded.
TEST_F(MixerTest, ALongFadeMovesFromItsStart) {
  for (const bool fadeIn : {false, true}) {
    SCOPED_TRACE(fadeIn ? "fade in" : "fade out");
    Rig plain;
    Rig faded;
    for (Rig* rig : {&plain, &faded}) {
      rvz::BgmVoice& p = *rig->Load(path_);
      rvz::PlayerSetLoop(p, true);
      rvz::PlayerPlay(p);
      rig->Render(kRate / 10);
    }
    if (fadeIn) {
      rvz::PlayerStartFade(*faded.player, false, 0);
      faded.Render(kRate / 10);
      plain.Render(kRate / 10);
    }
    rvz::PlayerStartFade(*faded.player, fadeIn, 700000);
    const std::vector<float> ref = plain.Render(2 * kRate);
    const std::vector<float> out = faded.Render(2 * kRate);
    for (const double seconds : {0.5, 1.0, 1.99}) {
      const size_t from = static_cast<size_t>(seconds * kRate);
      double dot = 0, norm = 0;
      for (size_t i = from; i < from + 480; ++i) {
        dot += double{out[2 * i]} * ref[2 * i];
        norm += double{ref[2 * i]} * ref[2 * i];
      }
      const double moved = (seconds + 0.005) / 700;
      EXPECT_NEAR(dot / norm, fadeIn ? moved : 1 - moved, 2e-6) << "after " << seconds << " s";
    }
  }
}

// The ramp's gain at each frame of a fade of every length the interface
// takes: one way, within [0, 1], at the target at its last frame, never a
// step above its slope (and the spacing of floats at that gain).
TEST(GainRampTest, EveryLengthMovesOneWayAndEndsAtItsTarget) {
  struct RampCase {
    int rate;
    int64_t ms;
  };
  const RampCase cases[] = {{48000, 5},      {48000, 2000},   {48000, 60000},      {48000, 300000},
                            {48000, 700000}, {48000, 3600000}, {384000, INT32_MAX}, {1000, INT32_MAX}};
  // Frames walked one by one at each end and around a few points between;
  // the rest is skipped over, and only checked where the walks meet it.
  constexpr int64_t kWalk = 1 << 22;
  for (const RampCase& c : cases) {
    for (const bool fadeIn : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.ms << " ms at " << c.rate << " Hz, fade " << (fadeIn ? "in" : "out"));
      const int64_t length = c.ms * c.rate / 1000;
      const double from = fadeIn ? 0.0 : 1.0;
      const double to = fadeIn ? 1.0 : 0.0;
      const double slope = 1.0 / static_cast<double>(length) + 1.2e-7;
      rvz::GainRamp r;
      rvz::JumpTo(r, static_cast<float>(from));
      rvz::RampTo(r, static_cast<float>(to), length);
      int64_t at = 0;
      float last = static_cast<float>(from);
      int failures = 0;
      const auto walk = [&](int64_t until) {
        for (; at < until && failures < 3; ++at) {
          const double g = rvz::NextGain(r);
          const double expected =
              from + (to - from) * static_cast<double>(std::min(at, length)) / static_cast<double>(length);
          if (g < 0 || g > 1 || (fadeIn ? g < last : g > last) || std::fabs(g - last) > slope ||
              std::fabs(g - expected) > 1e-6) {
            ADD_FAILURE() << "frame " << at << ": gain " << g << " after " << last << ", expected " << expected;
            ++failures;
          }
          last = static_cast<float>(g);
        }
      };
      for (const int64_t point : {int64_t{0}, length / 3, length / 2, length - kWalk}) {
        if (point > at) {
          rvz::AdvanceGain(r, point - at);
          const double g = r.value;
          if ((fadeIn ? g < last : g > last)) ADD_FAILURE() << "gain " << g << " at " << point << " after " << last;
          last = r.value;
          at = point;
        }
        walk(std::min(length, point + kWalk));
      }
      walk(length + 2);  // two frames past the end
      EXPECT_EQ(last, static_cast<float>(to));
      EXPECT_TRUE(rvz::Settled(r));
    }
  }
}

TEST(ClampTest, NonFiniteSamplesBecomeSilenceAndTheRestFullScaleAtMost) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {0.25f, -0.5f, 1.0f, -1.0f, 1.5f, -7.0f, inf, -inf, nan, -nan, 3e38f};
  // Only NaN turns into 0. The infinities keep their sign and become 1 or -1, as do finite values
  // beyond full scale, such as 3e38.
  const std::vector<float> want = {0.25f, -0.5f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 1.0f};
  rvz::ClampSamples(in.data(), static_cast<int>(in.size()));
  // Exact comparison works because no NaN is expected; a NaN left in `in` would equal nothing and
  // fail the test.
  EXPECT_EQ(in, want);
}

}  // namespace
}  // namespace rvz_test
