// Sound effects: mixed on top of the BGM, voices stolen oldest first,
// handles never reused.
#include <gtest/gtest.h>

#include <cmath>

#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "mix/se_pool.h"

namespace rvz_test {
namespace {

constexpr int kRate = 48000;

class SePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    se_ = ToneFile(dir_, "se.ogg", kRate, 1, 0.2, {1500.0}, {0.4f});
    bgm_ = ToneFile(dir_, "bgm.ogg", kRate, 2, 1.0, {440.0}, {0.3f});
  }
  int32_t Play(Rig& rig, const std::string& path, float volume = 1.0f) {
    std::string error;
    const int32_t h = rvz::SePoolPlay(*rig.engine, path, volume, error);
    EXPECT_GT(h, 0) << error;
    return h;
  }
  TempDir dir_;
  std::string se_;
  std::string bgm_;
};

TEST_F(SePoolTest, EffectsAddOnTopOfTheBgmAtTheirVolume) {
  const std::vector<float> se = StraightDecode(se_);
  Rig plain;
  rvz::PlayerPlay(*plain.Load(bgm_));
  const std::vector<float> bgm = plain.Render(kRate / 2);

  Rig rig;
  rvz::PlayerPlay(*rig.Load(bgm_));
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 4, error)) << error;
  Play(rig, se_, 0.5f);
  const std::vector<float> both = rig.Render(kRate / 2);
  double worst = 0;
  for (size_t i = 0; i < both.size(); ++i) {
    const float expected = bgm[i] + (i < se.size() ? 0.5f * se[i] : 0.0f);
    worst = std::max(worst, std::fabs(double{both[i]} - expected));
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);  // over after 0.2 s
}

TEST_F(SePoolTest, TheOldestVoiceIsStolenAndStaleHandlesStopNothing) {
  Rig rig;
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, error));
  const int32_t a = Play(rig, se_);
  rig.Render(100);
  const int32_t b = Play(rig, se_);
  rig.Render(100);
  const int32_t c = Play(rig, se_);  // takes a's voice
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 2);
  EXPECT_FALSE(rvz::SePoolStop(*rig.engine, a));  // a is gone: nothing stops
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 2);

  // b stops with a short fade, c plays on: only c's sound is left.
  EXPECT_TRUE(rvz::SePoolStop(*rig.engine, b));
  const std::vector<float> out = rig.Render(kRate / 20);
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 1);
  // a fades out as c starts, b as it stops: never more than three sounds of
  // 0.4 at once, and nothing jumps.
  EXPECT_LT(MaxStep(Channel(out, 0)), 2 * 3.1416 * 1500 * 1.2 / kRate);
  const std::vector<float> se = StraightDecode(se_);
  const size_t cAt = kRate / 20 - 1;  // c started with this render
  EXPECT_NEAR(out[(kRate / 20 - 1) * 2], se[cAt * 2], 1e-6);

  rvz::SePoolStopAll(*rig.engine);
  rig.Render(kRate / 50);
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);
  EXPECT_FALSE(rvz::SePoolStop(*rig.engine, c));
}

TEST_F(SePoolTest, PlayFailsOutsideInitAndHandlesOutliveFinalize) {
  Rig rig;
  std::string error;
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, se_, 1.0f, error), -1);
  EXPECT_EQ(error, "the SE pool is not running (VorbisSePool_Init has not succeeded)");
  EXPECT_FALSE(rvz::SePoolInit(*rig.engine, 0, error));
  EXPECT_EQ(error, "voice count 0 out of range (1 to 256)");
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, se_, 1.0f, error), -1);

  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 1, error));
  const int32_t first = Play(rig, se_);
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, dir_.Path("none.ogg"), 1.0f, error), -1);
  EXPECT_EQ(error, "cannot play \"" + dir_.Path("none.ogg") + "\": file not found");
  rvz::SePoolFinalize(*rig.engine);
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);
  EXPECT_EQ(rvz::SePoolPlay(*rig.engine, se_, 1.0f, error), -1);
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 1, error));
  EXPECT_GT(Play(rig, se_), first);
}

TEST_F(SePoolTest, AFileChangedOnDiskIsDecodedAgain) {
  Rig rig;
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 1, error));
  Play(rig, se_);
  EXPECT_NEAR(EstimateFrequency(Channel(rig.Render(kRate / 10), 0), kRate), 1500.0, 2.0);
  ToneFile(dir_, "se.ogg", 22050, 2, 0.3, {700.0}, {0.4f});
  Play(rig, se_);  // the 1500 Hz sound, taken over, fades out over the ramp
  EXPECT_NEAR(EstimateFrequency(Channel(rig.Render(kRate / 10), 0, kRate / 50), kRate), 700.0, 2.0);
}

}  // namespace
}  // namespace rvz_test
