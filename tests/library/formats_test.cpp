// Rates, channel layouts and chained files: pitch, level and length.
#include <gtest/gtest.h>

#include <cmath>

#include "library_test_support.h"
#include "ogg_fixture.h"
#include "mix/bgm_voice.h"
#include "decode/se_cache.h"

namespace rvz_test {
namespace {

// Rate the tests render and measure at; frame counts are written as fractions of it, so kMix / 20
// is 2400 frames or 50 ms. Tests that build a Rig with no rate still measure in kMix and so rely
// on its default being the same.
constexpr int kMix = 48000;

class FormatsTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FormatsTest, AnyRateKeepsPitchLevelAndLength) {
  // Rates below, equal to and above the mix rate, so upsampling, the straight path and
  // downsampling all meet the same expectations.
  for (int rate : {8000, 11025, 22050, 32000, 44100, 48000, 96000}) {
    SCOPED_TRACE(rate);
    const std::string path = ToneFile(dir_, "rate.ogg", rate, 2, 1.0, {1000.0}, {0.5f});
    Rig rig(kMix);
    rvz::BgmVoice& p = *rig.Load(path);
    EXPECT_EQ(p.sampleRate, rate);
    EXPECT_EQ(p.totalSamples, rate);
    EXPECT_DOUBLE_EQ(p.totalMs, 1000.0);
    EXPECT_GT(p.bitrate, 0);
    rvz::PlayerPlay(p);
    // 57600 frames are 1.2 s, which leaves 0.2 s after the one-second tone to show the silence.
    const std::vector<float> out = rig.Render(kMix * 6 / 5);
    // Frames 2400 to 45600: the first and last 50 ms stay out so the edges of the tone cannot
    // disturb pitch or level.
    const std::vector<float> tone = Channel(out, 0, kMix / 20, kMix * 19 / 20);
    EXPECT_NEAR(EstimateFrequency(tone, kMix), 1000.0, 0.5);
    EXPECT_NEAR(Rms(tone), 0.5 / std::sqrt(2.0), 0.02);
    // Exactly one second of sound, then silence.
    EXPECT_EQ(Peak(Channel(out, 0, kMix + 50)), 0.0);
    // Together with the silence check this puts the end of the sound between frames 47800 and
    // 48050. A 1000 Hz cycle is 48 frames, so 100 frames hold two full cycles and cannot fall on a
    // zero crossing alone.
    EXPECT_GT(Peak(Channel(out, 0, kMix - 200, kMix - 100)), 0.1);
    EXPECT_DOUBLE_EQ(rvz::PlayerPositionMs(p), 1000.0);
  }
}

// left and right are the expected output levels as a fraction of the level of the source tone.
struct DownmixCase {
  int channels;
  int active;  // the only channel with sound
  double left;
  double right;
};

TEST_F(FormatsTest, LayoutsDownmixWithTheUsualWeights) {
  // Front at 1, centre and surrounds at -3 dB, LFE dropped, then scaled so
  // the sum cannot clip: 3 channels by 1/1.707, 4 by 1/1.707, 5.1 and 7.1 by
  // 1/2.414 and 1/3.121.
  const double c3 = 1 / 1.70710678, c6 = 1 / 2.41421356, c8 = 1 / 3.12132034;
  // Channels are in Vorbis order, for 5.1 left, centre, right, left surround, right surround, LFE.
  // So {6, 4} sounds the right surround: nothing on the left and 0.7071 / 2.4142 = 0.293 on the
  // right.
  const DownmixCase cases[] = {
      {1, 0, 1.0, 1.0},
      {2, 0, 1.0, 0.0},
      {2, 1, 0.0, 1.0},
      {3, 1, 0.70710678 * c3, 0.70710678 * c3},
      {3, 2, 0.0, c3},
      {4, 2, 0.70710678 * c3, 0.0},
      {6, 0, c6, 0.0},
      {6, 1, 0.70710678 * c6, 0.70710678 * c6},
      {6, 4, 0.0, 0.70710678 * c6},
      {6, 5, 0.0, 0.0},
      {8, 6, 0.0, 0.70710678 * c8},
      {8, 7, 0.0, 0.0},
  };
  for (const DownmixCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, sound on " << c.active);
    std::vector<float> amp(static_cast<size_t>(c.channels), 0.0f);
    amp[static_cast<size_t>(c.active)] = 0.5f;
    const std::string path = ToneFile(dir_, "layout.ogg", kMix, c.channels, 0.5, {500.0}, amp);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path);
    EXPECT_EQ(p.channels, c.channels);
    rvz::PlayerPlay(p);
    // 0.4 s of a 0.5 s file, so no trailing silence lowers the measured level.
    const std::vector<float> out = rig.Render(kMix * 2 / 5);
    const double tone = 0.5 / std::sqrt(2.0);
    // The tolerance is a share of the full tone, not of the expected value, so rows expecting 0
    // still have some room.
    EXPECT_NEAR(Rms(Channel(out, 0, kMix / 20)), c.left * tone, 0.03 * tone);
    EXPECT_NEAR(Rms(Channel(out, 1, kMix / 20)), c.right * tone, 0.03 * tone);
  }
}

TEST_F(FormatsTest, ChainedFilePlaysThroughRateAndChannelChanges) {
  const std::string path = dir_.Path("chained.ogg");
  std::vector<fixture::OggLink> links(3);
  links[0] = {44100, 2, fixture::MakeTones(44100, 2, 44100, {440.0}, {0.5f}), {}};
  links[1] = {22050, 1, fixture::MakeTones(22050, 1, 11025, {880.0}, {0.5f}), {}};
  links[2] = {48000, 2, fixture::MakeTones(48000, 2, 12000, {1320.0}, {0.5f}), {}};
  std::string error;
  ASSERT_TRUE(fixture::WriteOggVorbis(path, links, &error)) << error;

  Rig rig(kMix);
  rvz::BgmVoice& p = *rig.Load(path);
  // Samples are summed across links whatever their rates: 67125 here. Dividing that by the first
  // link's rate would give about 1522 ms, so the length in ms has to be added up link by link.
  EXPECT_EQ(p.totalSamples, 44100 + 11025 + 12000);
  EXPECT_DOUBLE_EQ(p.totalMs, 1750.0);  // each link at its own rate
  EXPECT_EQ(p.sampleRate, 44100);
  EXPECT_EQ(p.channels, 2);
  rvz::PlayerPlay(p);
  const std::vector<float> out = rig.Render(kMix * 2);
  const auto at = [](double s) { return static_cast<size_t>(s * kMix); };
  EXPECT_NEAR(EstimateFrequency(Channel(out, 0, at(0.05), at(0.95)), kMix), 440.0, 0.5);
  // The right channel is measured here because this link is mono and must reach both sides.
  EXPECT_NEAR(EstimateFrequency(Channel(out, 1, at(1.05), at(1.45)), kMix), 880.0, 0.5);
  EXPECT_NEAR(EstimateFrequency(Channel(out, 0, at(1.55), at(1.70)), kMix), 1320.0, 1.0);
  EXPECT_EQ(Peak(Channel(out, 0, at(1.76))), 0.0);
  EXPECT_DOUBLE_EQ(rvz::PlayerPositionMs(p), 1750.0);

  // A seek lands in the right link at its own rate.
  rvz::PlayerSeekMs(p, 1200);
  rvz::PlayerPlay(p);
  // 0.2 s from 1200 ms ends at 1400 ms, still inside the second link, which spans 1000 to 1500 ms.
  const std::vector<float> seeked = rig.Render(kMix / 5);
  EXPECT_NEAR(EstimateFrequency(Channel(seeked, 0, at(0.03)), kMix), 880.0, 1.0);
  EXPECT_NEAR(rvz::PlayerPositionMs(p), 1400.0, 0.1 + 10.0);
}

TEST_F(FormatsTest, ChainedFileWithAOnePageFirstLinkKeepsIt) {
  const std::string path = dir_.Path("short_first.ogg");
  std::vector<fixture::OggLink> links(2);
  links[0] = {kMix, 2, fixture::MakeTones(kMix, 2, 960, {2000.0}, {0.5f}), {}};
  links[1] = {kMix, 2, fixture::MakeTones(kMix, 2, kMix / 2, {500.0}, {0.5f}), {}};
  ASSERT_TRUE(fixture::WriteOggVorbis(path, links));
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path);
  rvz::PlayerPlay(p);
  const std::vector<float> out = rig.Render(kMix);
  // The first link is only 960 frames, and this window holds about 17 cycles of 24 frames, hence
  // the wide tolerance.
  EXPECT_NEAR(EstimateFrequency(Channel(out, 0, 480, 900), kMix), 2000.0, 40.0);
  EXPECT_NEAR(EstimateFrequency(Channel(out, 0, 2000, 20000), kMix), 500.0, 1.0);
  EXPECT_EQ(Peak(Channel(out, 0, 960 + kMix / 2 + 10)), 0.0);
}

TEST_F(FormatsTest, AOnePageFileStillHasABitrate) {
  // libvorbisfile cannot average a single page; the nominal rate stands in.
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(ToneFile(dir_, "blip.ogg", kMix, 1, 0.02, {1000.0}, {0.5f}));
  EXPECT_GT(p.bitrate, 1000);
}

TEST_F(FormatsTest, SoundEffectsAreResampledToTheMixRate) {
  const std::string path = ToneFile(dir_, "se.ogg", 22050, 1, 0.25, {1500.0}, {0.5f});
  rvz::SeCache cache;
  std::string error;
  const auto sample = rvz::GetSeSample(cache, path, kMix, error);
  ASSERT_TRUE(sample) << error;
  const double sourceFrames = static_cast<double>(StraightDecode(path).size() / 2);
  ASSERT_TRUE(sample->complete.load());
  const std::vector<float> frames = SampleFrames(*sample);
  // A quarter second at 22050 Hz is about 5512 frames, which become about 12000 at the mix rate.
  // Both sizes are halved because the decoded data is interleaved stereo, even from this mono
  // file.
  EXPECT_NEAR(static_cast<double>(frames.size() / 2), sourceFrames * kMix / 22050, 1.0);
  EXPECT_NEAR(EstimateFrequency(Channel(frames, 1, 500, 11000), kMix), 1500.0, 1.0);
}

}  // namespace
}  // namespace rvz_test
