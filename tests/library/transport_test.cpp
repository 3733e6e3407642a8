// Play, stop, pause, seek, the end and loops, compared sample by sample with
// the decoder's own straight decode (Vorbis is lossy: the PCM fed to the
// encoder is not what comes back).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "library_test_support.h"
#include "mix/mixer.h"
#include "ogg_fixture.h"
#include "mix/bgm_voice.h"

namespace rvz_test {
namespace {

constexpr int kRate = 48000;
constexpr size_t kRamp = kRate * rvz::kRampMs / 1000;

// Frames [from, to) of `out` equal `ref` starting at refFrom; reports the
// first difference.
::testing::AssertionResult SameFrames(const std::vector<float>& out, size_t from, size_t to,
                                      const std::vector<float>& ref, size_t refFrom) {
  for (size_t i = from; i < to; ++i) {
    const size_t r = refFrom + (i - from);
    if (r * 2 + 1 >= ref.size()) return ::testing::AssertionFailure() << "reference ends at frame " << r;
    if (out[i * 2] != ref[r * 2] || out[i * 2 + 1] != ref[r * 2 + 1]) {
      return ::testing::AssertionFailure() << "frame " << i << " differs from reference frame " << r;
    }
  }
  return ::testing::AssertionSuccess();
}

class TransportTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(TransportTest, SeekIsSampleExactAndReadsTheTargetAtOnce) {
  const std::string path = ToneFile(dir_, "seek.ogg", kRate, 2, 3.0, {440.0, 731.0}, {0.5f, 0.4f});
  const std::vector<float> ref = StraightDecode(path);
  for (int64_t ms : {0, 1, 333, 1000, 1501, 2900}) {
    SCOPED_TRACE(ms);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path);
    rvz::PlayerPlay(p);
    rig.Render(kRate / 20);
    rvz::PlayerSeekMs(p, ms);
    EXPECT_EQ(rvz::PlayerPositionMs(p), static_cast<double>(ms));
    const std::vector<float> out = rig.Render(kRate / 20);
    // The old sound fades out over one ramp, the new one starts at once
    // after it and is exact once its own ramp is over.
    EXPECT_TRUE(SameFrames(out, 2 * kRamp, kRate / 20, ref, static_cast<size_t>(ms) * 48 + kRamp));
    EXPECT_NEAR(rvz::PlayerPositionMs(p), ms + (kRate / 20 - kRamp) * 1000.0 / kRate, 1e-6);
  }
}

TEST_F(TransportTest, RandomSeeksMatchTheStraightDecodeAt44100) {
  const std::string path = ToneFile(dir_, "seek441.ogg", 44100, 2, 2.0, {300.0, 1234.0}, {0.5f, 0.5f});
  const std::vector<float> ref = StraightDecode(path);
  Rig rig(44100);
  rvz::BgmVoice& p = *rig.Load(path);
  std::mt19937 random(7);
  for (int i = 0; i < 25; ++i) {
    const int64_t ms = std::uniform_int_distribution<int64_t>(0, 1900)(random);
    rvz::PlayerPause(p, true);
    rig.Render(1024);  // faded out: the seek then starts at once
    rvz::PlayerSeekMs(p, ms);
    rvz::PlayerPlay(p);
    const std::vector<float> out = rig.Render(2048);
    const size_t frame = static_cast<size_t>(ms * 44100 / 1000);
    EXPECT_TRUE(SameFrames(out, 441, 2048, ref, frame + 441)) << "seek to " << ms << " ms";
  }
}

// Index of the loudest left sample.
size_t LoudestFrame(const std::vector<float>& stereo) {
  const std::vector<float> left = Channel(stereo, 0);
  size_t at = 0;
  for (size_t i = 1; i < left.size(); ++i) {
    if (std::fabs(left[i]) > std::fabs(left[at])) at = i;
  }
  return at;
}

TEST_F(TransportTest, SeeksInAResampledFileLandOnTheSameSourceTime) {
  // One millisecond of 1 kHz at 1.000 s in two seconds of silence.
  fixture::OggLink link{44100, 2, std::vector<float>(2 * 44100 * 2, 0.0f), {}};
  for (int i = 0; i < 44; ++i) {
    link.interleaved[(44100 + i) * 2] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * i / 44.1));
  }
  const std::string path = dir_.Path("blip.ogg");
  ASSERT_TRUE(fixture::WriteOggVorbis(path, {link}));
  const double blipMs = LoudestFrame(StraightDecode(path)) * 1000.0 / 44100;
  for (int64_t ms : {0, 300, 900}) {
    Rig rig(kRate);
    rvz::BgmVoice& p = *rig.Load(path);
    rvz::PlayerSeekMs(p, ms);
    rvz::PlayerPlay(p);
    const double heardMs = ms + LoudestFrame(rig.Render(kRate * 3 / 2)) * 1000.0 / kRate;
    EXPECT_NEAR(heardMs, blipMs, 1000.0 / kRate) << "after a seek to " << ms << " ms";
  }
}

TEST_F(TransportTest, SeekClampsAndTheEndHoldsUntilPlay) {
  const std::string path = ToneFile(dir_, "end.ogg", kRate, 2, 1.0, {440.0}, {0.5f});
  const std::vector<float> ref = StraightDecode(path);
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path);
  ASSERT_DOUBLE_EQ(p.totalMs, 1000.0);
  rvz::PlayerSeekMs(p, -500);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 0.0);
  rvz::PlayerSeekMs(p, 99999);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 1000.0);

  rvz::PlayerSeekMs(p, 900);
  rvz::PlayerPlay(p);
  const std::vector<float> out = rig.Render(kRate / 2);
  EXPECT_EQ(Peak(Channel(out, 0, kRate / 10)), 0.0);  // silent after the end
  EXPECT_EQ(rvz::PlayerPositionMs(p), 1000.0);
  EXPECT_FALSE(rvz::PlayerIsPlaying(p));
  rig.Render(kRate / 10);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 1000.0);

  rvz::PlayerPlay(p);  // from the start again
  const std::vector<float> again = rig.Render(kRate / 10);
  EXPECT_TRUE(SameFrames(again, kRamp, kRate / 10, ref, kRamp));
  EXPECT_TRUE(rvz::PlayerIsPlaying(p));
}

TEST_F(TransportTest, StopRewindsAndPauseFreezes) {
  const std::string path = ToneFile(dir_, "stop.ogg", kRate, 2, 2.0, {440.0}, {0.5f});
  const std::vector<float> ref = StraightDecode(path);
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path);
  rvz::PlayerPlay(p);
  rig.Render(kRate / 4);
  rvz::PlayerPause(p, true);
  rig.Render(kRate / 4);
  const double frozen = rvz::PlayerPositionMs(p);
  EXPECT_NEAR(frozen, 250.0 + rvz::kRampMs, 0.1);  // the fade-out ramp is heard
  EXPECT_EQ(Peak(rig.Render(kRate / 4)), 0.0);
  EXPECT_EQ(rvz::PlayerPositionMs(p), frozen);
  rvz::PlayerPause(p, false);
  rig.Render(kRate / 10);
  EXPECT_NEAR(rvz::PlayerPositionMs(p), frozen + 100.0, 0.1);

  rvz::PlayerStop(p);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 0.0);
  const std::vector<float> stopped = rig.Render(kRate / 4);
  EXPECT_EQ(Peak(Channel(stopped, 0, kRamp)), 0.0);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 0.0);
  rvz::PlayerPlay(p);
  EXPECT_TRUE(SameFrames(rig.Render(kRate / 10), kRamp, kRate / 10, ref, kRamp));
}

struct LoopCase {
  const char* name;
  std::vector<std::string> tags;
  size_t start;  // loop region in frames
  size_t end;
};

TEST_F(TransportTest, LoopsJoinSampleExactly) {
  const LoopCase cases[] = {
      {"whole file", {}, 0, kRate},
      {"LOOPSTART+LOOPLENGTH", {"LOOPSTART=12000", "LOOPLENGTH=24000"}, 12000, 36000},
      {"LOOPSTART+LOOPEND", {"LOOPSTART=12000", "LOOPEND=36000"}, 12000, 36000},
      {"lower-case tags", {"loopstart=100", "loopend=47000"}, 100, 47000},
      // Other engines' spellings, and times at the file's rate.
      {"LOOP_START+LOOP_END", {"LOOP_START=12000", "LOOP_END=36000"}, 12000, 36000},
      {"Loop-Start+loop_length", {"Loop-Start=1200", "loop_length=24000"}, 1200, 25200},
      {"times HH:MM:SS.mmm", {"LOOP_START=00:00:00.250", "LOOP_END=00:00:00.750"}, 12000, 36000},
      {"times M:SS.mmm and seconds", {"LOOPSTART=0:00.1", "LOOPLENGTH=0.5"}, 4800, 28800},
      // Tags that make no region inside the file are ignored.
      {"length overflows", {"LOOPSTART=100", "LOOPLENGTH=9223372036854775807"}, 0, kRate},
      {"end past the file", {"LOOPSTART=100", "LOOPEND=48001"}, 0, kRate},
      {"start past the file", {"LOOPSTART=48000", "LOOPLENGTH=10"}, 0, kRate},
      {"empty region", {"LOOPSTART=500", "LOOPEND=500"}, 0, kRate},
      {"negative start", {"LOOPSTART=-5", "LOOPEND=100"}, 0, kRate},
      {"not a number", {"LOOPSTART=x", "LOOPEND=100"}, 0, kRate},
      {"time past the file", {"LOOP_START=0.5", "LOOP_END=00:01:00.000"}, 0, kRate},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ToneFile(dir_, "loop.ogg", kRate, 2, 1.0, {440.0, 660.0}, {0.5f, 0.3f}, c.tags);
    const std::vector<float> ref = StraightDecode(path);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path);
    rvz::PlayerSetLoop(p, true);
    rvz::PlayerPlay(p);
    const size_t frames = kRate * 3;
    const std::vector<float> out = rig.Render(static_cast<int>(frames));
    for (size_t i = kRamp; i < frames; ++i) {
      const size_t r = i < c.end ? i : c.start + (i - c.end) % (c.end - c.start);
      if (out[i * 2] != ref[r * 2] || out[i * 2 + 1] != ref[r * 2 + 1]) {
        ADD_FAILURE() << "frame " << i << " is not reference frame " << r;
        break;
      }
    }
    // The position follows the loop.
    const size_t heard = c.start + (frames - c.end) % (c.end - c.start);
    EXPECT_NEAR(rvz::PlayerPositionMs(p), heard * 1000.0 / kRate, 0.01);
  }
}

// A seek that lands exactly on the loop's end, with looping on, goes on from
// the loop's start instead of ending.
TEST_F(TransportTest, SeekOntoTheLoopEndWrapsToTheLoopStart) {
  const LoopCase cases[] = {
      {"file end", {}, 0, kRate},
      {"tagged end", {"LOOPSTART=12000", "LOOPEND=36000"}, 12000, 36000},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ToneFile(dir_, "seekend.ogg", kRate, 2, 1.0, {440.0}, {0.5f}, c.tags);
    const std::vector<float> ref = StraightDecode(path);
    Rig rig;
    rvz::BgmVoice& p = *rig.Load(path);
    rvz::PlayerSetLoop(p, true);
    rvz::PlayerSeekMs(p, static_cast<int64_t>(c.end * 1000 / kRate));
    rvz::PlayerPlay(p);
    const std::vector<float> out = rig.Render(kRate / 10);
    EXPECT_TRUE(SameFrames(out, kRamp, kRate / 10, ref, c.start + kRamp));
    EXPECT_TRUE(rvz::PlayerIsPlaying(p));
  }
}

TEST_F(TransportTest, LoopSwitchedNearTheEndStillCounts) {
  const std::string path = ToneFile(dir_, "late.ogg", kRate, 2, 1.0, {440.0}, {0.5f});
  const std::vector<float> ref = StraightDecode(path);
  Rig rig;
  rvz::BgmVoice& p = *rig.Load(path);
  rvz::PlayerPlay(p);
  rig.Render(kRate - 2400);  // the decoder is well past the end by now
  rvz::PlayerSetLoop(p, true);
  const std::vector<float> on = rig.Render(4800);
  EXPECT_TRUE(SameFrames(on, 0, 2400, ref, kRate - 2400));
  EXPECT_TRUE(SameFrames(on, 2400, 4800, ref, 0));
  EXPECT_TRUE(rvz::PlayerIsPlaying(p));

  rig.Render(kRate - 4800);
  rvz::PlayerSetLoop(p, false);  // 50 ms before the end of the second pass
  const std::vector<float> off = rig.Render(4800);
  EXPECT_TRUE(SameFrames(off, 0, 2400, ref, kRate - 2400));
  EXPECT_EQ(Peak(Channel(off, 0, 2400)), 0.0);
  EXPECT_EQ(rvz::PlayerPositionMs(p), 1000.0);
  EXPECT_FALSE(rvz::PlayerIsPlaying(p));
}

TEST_F(TransportTest, ResampledLoopSeamIsSmooth) {
  // 441 periods in one second at 44.1 kHz: the tone itself runs on across
  // the seam, so any gap or restart of the resampler would show as a step.
  const std::string path = ToneFile(dir_, "seam.ogg", 44100, 2, 1.0, {441.0}, {0.5f});
  Rig rig(kRate);
  rvz::BgmVoice& p = *rig.Load(path);
  rvz::PlayerSetLoop(p, true);
  rvz::PlayerPlay(p);
  const std::vector<float> out = rig.Render(kRate * 5 / 2);
  // Vorbis does not end the tone exactly in phase: the decoded file itself
  // jumps a little from its last sample to its first. The seam may show that
  // jump (at the mix rate's spacing) but add nothing of its own.
  const std::vector<float> ref = Channel(StraightDecode(path), 0);
  const double ownStep = std::max(MaxStep(ref), std::fabs(double{ref.front()} - ref.back())) * 44100 / kRate;
  EXPECT_LT(MaxStep(Channel(out, 0, kRamp)), ownStep * 1.05);
  EXPECT_NEAR(EstimateFrequency(Channel(out, 0, kRamp), kRate), 441.0, 0.2);
  EXPECT_NEAR(rvz::PlayerPositionMs(p), 500.0, 1.0);
}

}  // namespace
}  // namespace rvz_test
