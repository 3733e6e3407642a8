// Mixing again what the listener has not heard yet (mix_history.h), the way
// an output that writes far ahead does when the caller changes the mix:
// measured on the samples the listener would hear.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mix/bgm_voice.h"
#include "library_test_support.h"
#include "mix/rewind.h"
#include "mix/mixer.h"
#include "write_ahead_output.h"

namespace rvz_test {
namespace {

constexpr int kRate = WriteAheadOutput::kRate;
constexpr int kChunk = WriteAheadOutput::kChunk;
constexpr int kAhead = WriteAheadOutput::kAhead;
constexpr int kPeriod = WriteAheadOutput::kPeriod;
constexpr int kMargin = WriteAheadOutput::kMargin;

class RewindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bgm_ = ToneFile(dir_, "bgm.ogg", kRate, 2, 4.0, {440.0, 550.0}, {0.5f, 0.5f});
    other_ = ToneFile(dir_, "other.ogg", kRate, 2, 2.0, {330.0, 330.0}, {0.4f, 0.4f});
    se_ = ToneFile(dir_, "se.ogg", kRate, 2, 0.3, {1000.0, 1000.0}, {0.3f, 0.3f});
  }
  // A rig playing the BGM, with an SE pool; with `history`, for a
  // WriteAheadOutput.
  Rig Start(bool history = false) {
    Rig rig;
    if (history) WriteAheadOutput::KeepHistory(*rig.engine);
    rig.Load(bgm_);
    std::string error;
    EXPECT_TRUE(rvz::SePoolInit(*rig.engine, 4, error)) << error;
    rvz::PlayerPlay(*rig.player);
    return rig;
  }
  TempDir dir_;
  std::string bgm_, other_, se_;
};

struct Change {
  const char* name;
  std::function<void(rvz::Mixer&, rvz::BgmVoice&, const std::string& se, const std::string& other)> apply;
};

void PlaySe(rvz::Mixer& e, const std::string& se) {
  std::string error;
  EXPECT_GE(rvz::SePoolPlay(e, se, 1.0f, error), 0) << error;
}

// A change made while 200 ms are written ahead is heard from the rewrite
// point on, exactly as if it had been made there with nothing written
// ahead: ramped like any change, an SE whole, a seek or a load from there.
TEST_F(RewindTest, AChangeIsHeardFromTheRewritePointAsIfMadeThere) {
  const Change changes[] = {
      {"mute", [](auto&, auto& p, auto&, auto&) { rvz::PlayerSetMute(p, true); }},
      {"volume", [](auto&, auto& p, auto&, auto&) { rvz::PlayerSetVolume(p, 0.3f); }},
      {"pan", [](auto&, auto& p, auto&, auto&) { rvz::PlayerSetPan(p, -0.7f); }},
      {"pause", [](auto&, auto& p, auto&, auto&) { rvz::PlayerPause(p, true); }},
      {"stop", [](auto&, auto& p, auto&, auto&) { rvz::PlayerStop(p); }},
      {"seek", [](auto&, auto& p, auto&, auto&) { rvz::PlayerSeekMs(p, 2500); }},
      {"fade out", [](auto&, auto& p, auto&, auto&) { rvz::PlayerStartFade(p, false, 50); }},
      {"SE", [](auto& e, auto&, auto& se, auto&) { PlaySe(e, se); }},
      {"SE over a muted BGM", [](auto& e, auto& p, auto& se, auto&) {
         rvz::PlayerSetMute(p, true);
         PlaySe(e, se);
       }},
      {"load and play", [](auto& e, auto& p, auto&, auto& other) {
         std::string error;
         EXPECT_TRUE(rvz::LoadPlayerFile(e, p, other, error)) << error;
         rvz::PlayerPlay(p);
       }},
  };
  constexpr int kBefore = kRate / 2;  // heard before the change
  constexpr int kAfter = kRate / 2;   // heard after it
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Rig ahead = Start(true);
    WriteAheadOutput out(*ahead.engine);
    out.Write(kAhead);
    for (int i = 0; i < kBefore / kPeriod; ++i) out.Play(kPeriod);
    c.apply(*ahead.engine, *ahead.player, se_, other_);
    const int64_t from = out.Rewrite();
    EXPECT_GE(from, out.heard + kMargin);
    EXPECT_LT(from, out.heard + kMargin + kChunk);
    for (int i = 0; i < kAfter / kPeriod; ++i) out.Play(kPeriod);

    // The same, made at that frame with nothing ahead.
    Rig straight = Start();
    std::vector<float> expected = straight.Render(static_cast<int>(from));
    c.apply(*straight.engine, *straight.player, se_, other_);
    const std::vector<float> rest = straight.Render(static_cast<int>(out.heard - from));
    expected.insert(expected.end(), rest.begin(), rest.end());

    ASSERT_GE(out.timeline.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(double{out.timeline[i]} - expected[i]));
    EXPECT_LT(worst, 1e-6);
    // No click where the rewrite joins what was written before.
    EXPECT_LT(MaxStep(Channel(out.timeline, 0, 0, static_cast<size_t>(out.heard))),
              MaxStep(Channel(expected, 0)) + 1e-6);
  }
}

// The position follows what is heard across rewrites: it never goes back
// and stays with the listener, not with what was written ahead.
TEST_F(RewindTest, ThePositionStaysWithWhatIsHeardAcrossRewrites) {
  Rig rig = Start(true);
  WriteAheadOutput out(*rig.engine);
  out.Write(kAhead);
  double last = -1;
  for (int i = 0; i < 150; ++i) {
    out.Play(kPeriod);
    if (i % 7 == 3) {
      rvz::PlayerSetVolume(*rig.player, i % 2 ? 0.5f : 0.9f);
      out.Rewrite();
    }
    const double ms = rvz::PlayerPositionMs(*rig.player);
    EXPECT_GE(ms, last) << "at " << out.heard;
    // Marks are taken per chunk: the position is at most one behind.
    EXPECT_NEAR(ms, out.heard * 1000.0 / kRate, 1000.0 * kChunk / kRate + 0.5) << "at " << out.heard;
    last = ms;
  }
}

}  // namespace
}  // namespace rvz_test
