// Sound effects: mixed on top of the BGM, voices stolen oldest first,
// handles never reused.
#include <gtest/gtest.h>

#include <cmath>

#include "library_test_support.h"
#include "engine.h"
#include "mix/bgm_voice.h"
#include "mix/rewind.h"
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

// Started again while an effect sounds, the pool lets it fade out over the
// ramp instead of cutting it dead; the new pool's voices play beside it, and
// once it is heard silent the reaper takes it out of the mix.
TEST_F(SePoolTest, ThePoolStartedAgainFadesOutWhatSounds) {
  const std::string longer = ToneFile(dir_, "long.ogg", kRate, 2, 1.0, {1500.0, 1500.0}, {0.4f, 0.4f});
  Rig rig;
  rvz::Reaper reaper;
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, error)) << error;
  Play(rig, longer);
  Play(rig, longer);
  constexpr int kBefore = kRate / 10 + 8;  // a quarter of the tone's period on
  std::vector<float> out = rig.Render(kBefore);
  ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 1, error, &reaper)) << error;
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);
  const int32_t handle = Play(rig, se_);
  const std::vector<float> after = rig.Render(kRate / 10);
  out.insert(out.end(), after.begin(), after.end());
  // The two sounds of 0.4 in phase, let go at their peak, fall over the
  // ramp as the new one starts: never a step.
  EXPECT_LT(MaxStep(Channel(out, 0)), 2 * 3.1416 * 1500 * 1.2 * 1.1 / kRate);
  EXPECT_GT(Peak(Channel(out, 0, kBefore, kBefore + kRate / 1000)), 0.5);
  // Past the ramp only the new pool's sound is left, as it is alone.
  const std::vector<float> se = StraightDecode(se_);
  for (size_t i = kRate / 50; i < kRate / 10; ++i) ASSERT_NEAR(after[2 * i], se[2 * i], 1e-6) << i;

  rvz::FinishReaper(reaper);
  EXPECT_EQ(rig.engine->sePool.voices.size(), 1u);
  EXPECT_TRUE(rvz::SePoolStop(*rig.engine, handle));
  EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 1);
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

// A sound starts once its first frames are decoded; the rest comes later and
// the sound is the same as one decoded in one go: at the mix rate, sample for
// sample as libvorbisfile decodes it; resampled, as the cache's own whole
// decode.
TEST_F(SePoolTest, AnEffectWhoseRestIsDecodedLaterIsTheSameSound) {
  const std::string longer = ToneFile(dir_, "long.ogg", kRate, 1, 1.5, {1500.0}, {0.4f});
  const std::string resampled = ToneFile(dir_, "resampled.ogg", 44100, 2, 1.5, {700.0, 900.0}, {0.4f, 0.3f});
  for (const std::string& path : {longer, resampled}) {
    SCOPED_TRACE(path);
    rvz::SeCache wholeCache, partCache;
    std::string error;
    const auto whole = rvz::GetSeSample(wholeCache, path, kRate, error);
    ASSERT_TRUE(whole) << error;
    ASSERT_TRUE(whole->complete.load());
    if (path == longer) {
      EXPECT_EQ(SampleFrames(*whole), StraightDecode(path));
    }

    rvz::SeDecodeJob rest;
    const auto part = rvz::GetSeSample(partCache, path, kRate, error, &rest);
    ASSERT_TRUE(part && rest) << error;
    EXPECT_FALSE(part->complete.load());
    const int64_t first = part->readyFrames.load();
    EXPECT_GE(first, kRate * rvz::kSeFirstMs / 1000);
    EXPECT_LT(first, kRate / 2);

    // Mixed as far as it is decoded, then silent where the rest is missing:
    // the output is told, to mix that again later.
    Rig rig;
    ASSERT_TRUE(rvz::SePoolInit(*rig.engine, 2, error));
    rvz::SeSound released;
    {
      std::lock_guard lock(rig.engine->mixLock);
      rvz::StartSeVoice(rig.engine->sePool, part, {}, 0, released);
    }
    const int block = kRate / 5;
    const std::vector<float> before = rig.Render(block);
    EXPECT_TRUE(rvz::MixAwaitsDecoder(*rig.engine));
    rvz::FinishSeDecode(*rest);
    const std::vector<float> after = rig.Render(kRate * 2);
    const std::vector<float> sound = SampleFrames(*whole);
    EXPECT_EQ(SampleFrames(*part), sound);
    EXPECT_EQ(std::vector<float>(before.begin(), before.begin() + first * 2),
              std::vector<float>(sound.begin(), sound.begin() + first * 2));
    EXPECT_EQ(Peak(std::vector<float>(before.begin() + first * 2, before.end())), 0.0);
    // It goes on from where it stopped, to its end.
    EXPECT_EQ(std::vector<float>(after.begin(), after.begin() + static_cast<ptrdiff_t>(sound.size()) - first * 2),
              std::vector<float>(sound.begin() + first * 2, sound.end()));
    EXPECT_EQ(rvz::SePoolActiveCount(*rig.engine), 0);

    // With a device, the pool's worker decodes the rest.
    auto threaded = rvz::CreateMixer({kRate, true});
    ASSERT_TRUE(rvz::SePoolInit(*threaded, 2, error));
    ASSERT_GT(rvz::SePoolPlay(*threaded, path, 1.0f, error), 0) << error;
    rvz::WaitForSeWorker(threaded->sePool.worker);
    std::vector<float> out(sound.size());
    rvz::RenderMix(*threaded, out.data(), static_cast<int>(sound.size() / 2));
    EXPECT_EQ(out, sound);
    rvz::ClearMixer(*threaded);
  }
}

}  // namespace
}  // namespace rvz_test
