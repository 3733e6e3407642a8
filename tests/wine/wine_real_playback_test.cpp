// The Windows player with the Windows playback library under Wine, heard
// through Wine's PulseAudio driver: the library's WASAPI output plays into
// the suite's private PulseAudio server, whose sink's monitor is recorded
// (tests/wine/pulse_recording.sh). The BGM's name has a character outside
// code page 932, so it opens only if the path stays UTF-16 all the way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "heard_keys.h"
#include "ogg_fixture.h"
#include "wine_session.h"

namespace {

namespace fs = std::filesystem;

const wine::WineSetup kSetup = {WINE_EXECUTABLE, WINE_PREFIX_DIR,
                                WINDOWS_BUILD_DIR "/tests/wine/wine_launcher.exe"};
const std::string kProduct = WINDOWS_BUILD_DIR "/bin";
const std::string kPulseDir = PULSE_DIR;

constexpr int kRate = 48000;  // the sink's, which Wine's mixer takes on

// Recording left out after a key's echo (the command's ramp and the buffers
// of WASAPI, Wine and the server on their way) and before the next key.
constexpr double kSettleSeconds = 0.25;
constexpr double kLeadSeconds = 0.05;
constexpr auto kBetweenKeys = std::chrono::milliseconds(900);

class WineRealPlayback : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wine-real-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* file : {"davoridud_eravav.exe", "ravozezuz.dll"}) {
      fs::copy_file(kProduct + "/" + file, dir_ + "/" + file);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(WineRealPlayback, SinkGetsVolumeMutePanAndSeAsKeysAreTyped) {
  // 曲_𠮷.ogg: 𠮷 is in no Japanese code page.
  const std::string bgmName = "\xE6\x9B\xB2_\xF0\xA0\xAE\xB7.ogg";
  ASSERT_TRUE(fixture::WriteToneFile(dir_ + "/" + bgmName, 44100, 2, 30.0, {heard_keys::kBgmHz},
                                      {heard_keys::kBgmAmplitude}));
  ASSERT_TRUE(fixture::WriteToneFile(dir_ + "/se.ogg", 48000, 1, 1.0, {heard_keys::kSeHz},
                                      {heard_keys::kSeAmplitude}));
  const std::string raw = kPulseDir + "/monitor.raw";

  wine::WineSession player(kSetup, dir_, {bgmName, "se.ogg"},
                           {"PULSE_SERVER=unix:" + kPulseDir + "/native",
                            "PULSE_CLIENTCONFIG=" + kPulseDir + "/client.conf"});
  ASSERT_TRUE(player.WaitForOutput(wine::Console("[INFO] 再生開始"))) << player.Output();

  // Frames recorded when each stretch began (the last entry: when the SE
  // was started). The first waits for the stream to have settled in.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::vector<int64_t> marks = {capture::FramesWritten(raw)};
  for (const heard_keys::Stretch& s : heard_keys::Stretches()) {
    std::this_thread::sleep_for(kBetweenKeys);
    player.Type(s.key);
    ASSERT_TRUE(player.WaitForOutput(wine::Console(s.echo))) << "after " << s.state;
    marks.push_back(capture::FramesWritten(raw));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the SE sounds
  player.Type("q");
  EXPECT_EQ(player.WaitForExit(), 0);

  capture::Capture sink;
  ASSERT_TRUE(capture::ReadCapture(raw, &sink));
  // The BGM at its own pitch: the library's mix ran at the sink's rate.
  EXPECT_NEAR(capture::RateFromTone(sink, {marks[0], marks[1] - kRate / 10}, heard_keys::kBgmHz), kRate,
              kRate * 0.005);

  heard_keys::ExpectHeard(sink, marks, kRate, static_cast<int64_t>(kSettleSeconds * kRate),
                          static_cast<int64_t>(kLeadSeconds * kRate));
}

}  // namespace
