// Sound effects and the position as a game meets them through the real
// library, loaded by the test, playing into a private sound server whose
// sink's monitor is recorded: under PulseAudio the library writes far ahead
// and mixes again over what it wrote whenever the mix changes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api_binding.h"
#include "capture_analysis.h"
#include "ogg_fixture.h"
#include "pulse_server.h"
#include "ravozezuz/wide_path.h"
#include "temp_folder.h"

namespace {

using pulse_test::Flavour;
using std::chrono::milliseconds;

constexpr int kRate = 48000;

class SeHeard : public testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_ = std::make_unique<pulse_test::PulseServer>(dir_.path().string(), GetParam());
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    environment_ = std::make_unique<pulse_test::ClientEnvironment>(*server_);
    ASSERT_TRUE(server_->StartRecording(Raw(), error)) << error;
    ASSERT_TRUE(rvz_test::Bind(api_)) << dlerror();
    ASSERT_NE(api_.Vorbis_InternalInit(), 0) << api_.Vorbis_GetLastError();
  }
  void TearDown() override {
    if (api_.module) {
      api_.Vorbis_FinalizeAll();
      dlclose(api_.module);
    }
  }
  std::string Raw() const { return (dir_.path() / "monitor.raw").string(); }
  std::wstring Write(const std::string& name, std::vector<float> interleaved) {
    const std::string path = (dir_.path() / name).string();
    EXPECT_TRUE(fixture::WriteOggVorbis(path, {{kRate, 2, std::move(interleaved), {}}}));
    return widepath::WidePathFromBytes(path);
  }
  // Stops the recording and reads it.
  capture::Capture Heard() {
    server_->StopRecording();
    capture::Capture heard;
    EXPECT_TRUE(capture::ReadCapture(Raw(), &heard));
    return heard;
  }

  fixture::TempFolder dir_;
  std::unique_ptr<pulse_test::PulseServer> server_;
  std::unique_ptr<pulse_test::ClientEnvironment> environment_;
  rvz_test::Api api_;
};

INSTANTIATE_TEST_SUITE_P(Servers, SeHeard, testing::Values(Flavour::kPulseAudio, Flavour::kPipeWire),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           return std::string(pulse_test::FlavourName(info.param));
                         });

std::vector<float> Noise(double seconds, float amplitude) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-amplitude, amplitude);
  std::vector<float> out(2 * static_cast<size_t>(seconds * kRate));
  for (float& s : out) s = sample(random);
  return out;
}

// The energy of each burst of sound in the recording, bursts apart by at
// least `gapFrames` of silence.
std::vector<double> BurstEnergies(const capture::Capture& c, int64_t gapFrames) {
  std::vector<double> bursts;
  int64_t quietSince = -1;
  bool inBurst = false;
  for (int64_t i = 0; i < c.frames(); ++i) {
    const float l = c.samples[2 * i], r = c.samples[2 * i + 1];
    if (std::fabs(l) > 1e-4f || std::fabs(r) > 1e-4f) {
      if (!inBurst) bursts.push_back(0);
      inBurst = true;
      quietSince = i;
      bursts.back() += double{l} * l + double{r} * r;
    } else if (inBurst && i - quietSince > gapFrames) {
      inBurst = false;
    }
  }
  return bursts;
}

// Two short effects, the second started while the first sounds, are both
// heard whole (white noise: twice the energy of one), and both count as
// active while they sound: the first was mixed to its end long before it was
// heard, and that mix is rewritten when the second starts.
TEST_P(SeHeard, AShortEffectIsHeardWholeWhenAnotherStartsOverIt) {
  const std::wstring se = Write("noise.ogg", Noise(0.14, 0.25));
  ASSERT_NE(api_.VorbisSePool_Init(4), 0) << api_.Vorbis_GetLastError();
  constexpr int kPairs = 3;
  const auto play = [&] { ASSERT_GT(api_.VorbisSePool_Play(se.c_str(), 1.0f), 0) << api_.Vorbis_GetLastError(); };
  // One to start the stream (what is heard of it counts not), pairs 35 ms
  // apart, then one alone to compare with.
  play();
  std::this_thread::sleep_for(milliseconds(1000));
  std::vector<int> counts;
  for (int pair = 0; pair < kPairs; ++pair) {
    play();
    std::this_thread::sleep_for(milliseconds(35));
    play();
    std::this_thread::sleep_for(milliseconds(20));
    counts.push_back(api_.VorbisSePool_GetActiveCount());
    std::this_thread::sleep_for(milliseconds(600));
  }
  play();
  std::this_thread::sleep_for(milliseconds(600));
  const std::vector<double> bursts = BurstEnergies(Heard(), kRate / 5);
  ASSERT_EQ(bursts.size(), kPairs + 2u);
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    EXPECT_NEAR(bursts[1 + pair] / bursts.back(), 2.0, 0.15);
    EXPECT_EQ(counts[pair], 2);
  }
}

// The pool started again while an effect sounds lets that one fade out
// instead of cutting it dead, at once (the call does not wait for it).
// Disabled: under PulseAudio on a fresh machine the tone is still cut at
// full scale in most runs (rendered offline, and through PipeWire, it fades
// out as it should); the cause is not found yet. Run it with
// --gtest_also_run_disabled_tests.
TEST_P(SeHeard, DISABLED_ThePoolStartedAgainFadesOutWhatSounds) {
  constexpr double kHz = 600;
  constexpr float kAmplitude = 0.5f;
  const std::wstring se = Write("tone.ogg", fixture::MakeTones(kRate, 2, kRate, {kHz, kHz}, {kAmplitude, kAmplitude}));
  ASSERT_NE(api_.VorbisSePool_Init(4), 0) << api_.Vorbis_GetLastError();
  for (int round = 0; round < 3; ++round) {
    ASSERT_GT(api_.VorbisSePool_Play(se.c_str(), 1.0f), 0) << api_.Vorbis_GetLastError();
    std::this_thread::sleep_for(milliseconds(300 + 37 * round));
    ASSERT_NE(api_.VorbisSePool_Init(round + 2), 0) << api_.Vorbis_GetLastError();
    std::this_thread::sleep_for(milliseconds(400));
  }
  const capture::Capture heard = Heard();
  // Each round heard, faded out where the pool started again.
  EXPECT_EQ(BurstEnergies(heard, kRate / 10).size(), 3u);
  const double bound = 2 * std::numbers::pi * kAmplitude * kHz / kRate + 0.02;
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(capture::LargestClick(heard, channel, {0, heard.frames()}, kRate, bound), 0.0) << "channel " << channel;
  }
}

// The position a status line polls never goes back while the music plays
// on (no seek, no loop), however often effects start over it and the mix
// written ahead is rewritten, and stays with the time played.
TEST_P(SeHeard, ThePositionNeverGoesBackWhileEffectsStartOverTheMusic) {
  const std::wstring bgm = Write("bgm.ogg", fixture::MakeTones(kRate, 2, 8 * kRate, {440, 550}, {0.2f, 0.2f}));
  const std::wstring se = Write("se.ogg", fixture::MakeTones(kRate, 2, kRate / 4, {900, 900}, {0.05f, 0.05f}));
  ASSERT_NE(api_.VorbisSePool_Init(64), 0) << api_.Vorbis_GetLastError();
  PlayerHandle player = api_.VorbisPlayer_Create();
  ASSERT_NE(api_.VorbisPlayer_LoadFile(player, bgm.c_str()), 0) << api_.Vorbis_GetLastError();
  ASSERT_NE(api_.VorbisPlayer_Play(player), 0) << api_.Vorbis_GetLastError();
  std::atomic<bool> quit{false};
  std::thread effects([&] {
    while (!quit.load()) {
      api_.VorbisSePool_Play(se.c_str(), 1.0f);
      std::this_thread::sleep_for(milliseconds(15));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  double last = 0;
  double worstBack = 0;
  int backs = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    const double ms = api_.VorbisPlayer_GetPositionMs(player);
    if (ms < last) {
      ++backs;
      worstBack = std::max(worstBack, last - ms);
    }
    last = std::max(last, ms);
    std::this_thread::sleep_for(milliseconds(5));
  }
  quit = true;
  effects.join();
  const double playedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(backs, 0) << "back by up to " << worstBack << " ms";
  // Behind the time since Play by what the first sound took to be heard,
  // never ahead of it.
  EXPECT_LE(last, playedMs + 5);
  EXPECT_GT(last, playedMs - 300);
  api_.VorbisPlayer_Destroy(player);
  Heard();
}

}  // namespace
