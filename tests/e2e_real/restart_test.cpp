// The real library loaded by the test itself, as a game loads it, playing
// into a private sound server whose sink's monitor is recorded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <numbers>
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

constexpr double kHz = 440.0;
constexpr float kAmplitude = 0.5f;
constexpr int kRecordingRate = 48000;

class RealLibrary : public testing::TestWithParam<Flavour> {};

INSTANTIATE_TEST_SUITE_P(Servers, RealLibrary, testing::Values(Flavour::kPulseAudio, Flavour::kPipeWire),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           return std::string(pulse_test::FlavourName(info.param));
                         });

// A game restarting its audio: finalized while the music plays and started
// again at once, twice over, and unloaded while the last finalize may still
// be closing the output. Every run is heard, and every end ramped.
TEST_P(RealLibrary, FinalizedWhilePlayingAndStartedAgainAtOncePlaysEveryTime) {
  fixture::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bgm = (dir.path() / "bgm.ogg").string();
  const std::string raw = (dir.path() / "monitor.raw").string();
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 5.0, {kHz}, {kAmplitude}));
  pulse_test::PulseServer server(dir.path().string(), GetParam());
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  pulse_test::ClientEnvironment environment(server);
  ASSERT_TRUE(server.StartRecording(raw, error)) << error;

  rvz_test::Api api;
  ASSERT_TRUE(rvz_test::Bind(api)) << dlerror();
  const std::wstring path = widepath::WidePathFromBytes(bgm);
  // The recording's frame count when each run's music should be steady,
  // and when it was finalized.
  std::vector<capture::Span> runs;
  constexpr int kRuns = 3;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
    PlayerHandle player = api.VorbisPlayer_Create();
    ASSERT_NE(api.VorbisPlayer_LoadFile(player, path.c_str()), 0) << api.Vorbis_GetLastError();
    ASSERT_NE(api.VorbisPlayer_Play(player), 0) << api.Vorbis_GetLastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t steady = capture::FramesWritten(raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    runs.push_back({steady, capture::FramesWritten(raw)});
    api.Vorbis_FinalizeAll();
  }
  dlclose(api.module);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.StopRecording();

  capture::Capture heard;
  ASSERT_TRUE(capture::ReadCapture(raw, &heard));
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_NEAR(capture::ToneAmplitude(heard, 0, runs[run], kHz, kRecordingRate), kAmplitude, 0.05)
        << "run " << run;
  }
  // From the first run's steady music on: each run's start and end ramped.
  const double bound = 2 * std::numbers::pi * kAmplitude * kHz / kRecordingRate + 0.02;
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(capture::LargestClick(heard, channel, {runs[0].from, heard.frames()}, kRecordingRate, bound), 0.0)
        << "channel " << channel;
  }
}

}  // namespace
