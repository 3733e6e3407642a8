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
#include "ogg_fixture.h"
#include "wine_session.h"

namespace {

namespace fs = std::filesystem;
using capture::Span;

const wine::WineSetup kSetup = {WINE_EXECUTABLE, WINE_PREFIX_DIR,
                                WINDOWS_BUILD_DIR "/tests/wine/wine_launcher.exe"};
const std::string kProduct = WINDOWS_BUILD_DIR "/bin";
const std::string kPulseDir = PULSE_DIR;

constexpr double kBgmHz = 440.0;
constexpr float kBgmAmplitude = 0.5f;
constexpr double kSeHz = 1500.0;
constexpr float kSeAmplitude = 0.5f;
constexpr int kRate = 48000;  // the sink's, which Wine's mixer takes on

// The BGM's sine at the player's start volume of 80 %.
const double kBgmRmsAt80 = 0.8 * kBgmAmplitude / std::sqrt(2.0);

// Recording left out after a key's echo (the command's ramp and the buffers
// of WASAPI, Wine and the server on their way) and before the next key.
constexpr double kSettleSeconds = 0.25;
constexpr double kLeadSeconds = 0.05;
constexpr auto kBetweenKeys = std::chrono::milliseconds(900);

// What should be heard while one stretch of keys is in effect: the BGM's RMS
// per channel (0 for silence).
struct Stretch {
  const char* state;
  const char* key;   // typed at the stretch's end
  const char* echo;  // the player's answer to that key
  double leftRms, rightRms;
};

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
  ASSERT_TRUE(fixture::WriteToneFile(dir_ + "/" + bgmName, 44100, 2, 30.0, {kBgmHz}, {kBgmAmplitude}));
  ASSERT_TRUE(fixture::WriteToneFile(dir_ + "/se.ogg", 48000, 1, 1.0, {kSeHz}, {kSeAmplitude}));
  const std::string raw = kPulseDir + "/monitor.raw";

  wine::WineSession player(kSetup, dir_, {bgmName, "se.ogg"},
                           {"PULSE_SERVER=unix:" + kPulseDir + "/native",
                            "PULSE_CLIENTCONFIG=" + kPulseDir + "/client.conf"});
  ASSERT_TRUE(player.WaitForOutput(wine::Console("[INFO] 再生開始"))) << player.Output();

  const Stretch stretches[] = {
      {"playing at 80 %", "m", "[KEY] ミュート: ON", kBgmRmsAt80, kBgmRmsAt80},
      {"muted", "m", "[KEY] ミュート: OFF", 0.0, 0.0},
      {"unmuted", "p", "[KEY] パン: 中央 (0.0)", kBgmRmsAt80, kBgmRmsAt80},
      {"pan centre", "p", "[KEY] パン: 右 (+1.0)", kBgmRmsAt80, kBgmRmsAt80},
      {"pan right", "p", "[KEY] パン: 左 (-1.0)", 0.0, kBgmRmsAt80},
      {"pan left", "s", "[KEY] SE 再生 (handle=", kBgmRmsAt80, 0.0},
  };
  // Frames recorded when each stretch began (the last entry: when the SE
  // was started). The first waits for the stream to have settled in.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::vector<int64_t> marks = {capture::FramesWritten(raw)};
  for (const Stretch& s : stretches) {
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
  const auto settle = static_cast<int64_t>(kSettleSeconds * kRate);
  const auto lead = static_cast<int64_t>(kLeadSeconds * kRate);

  // The BGM at its own pitch: the library's mix ran at the sink's rate.
  EXPECT_NEAR(capture::RateFromTone(sink, {marks[0], marks[1] - lead}, kBgmHz), kRate, kRate * 0.005);

  for (size_t i = 0; i < std::size(stretches); ++i) {
    const Stretch& s = stretches[i];
    SCOPED_TRACE(s.state);
    const Span span{marks[i] + settle, marks[i + 1] - lead};
    ASSERT_GT(span.to - span.from, kRate / 4) << "stretch too short to measure";
    const double expected[2] = {s.leftRms, s.rightRms};
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      const double rms = capture::Rms(sink, channel, span);
      if (expected[channel] == 0.0) {
        EXPECT_LT(rms, 1e-3);
      } else {
        EXPECT_NEAR(rms, expected[channel], 0.04 * expected[channel]);
        EXPECT_NEAR(capture::ToneAmplitude(sink, channel, span, kBgmHz, kRate),
                    expected[channel] * std::sqrt(2.0), 0.05 * expected[channel]);
      }
      EXPECT_LT(capture::ToneAmplitude(sink, channel, span, kSeHz, kRate), 0.01);  // no SE yet
    }
  }

  // The SE over the BGM, which stays panned left.
  const Span withSe{marks.back() + settle, marks.back() + settle + kRate / 2};
  ASSERT_LE(withSe.to, sink.frames());
  const double seLeft = capture::ToneAmplitude(sink, 0, withSe, kSeHz, kRate);
  const double seRight = capture::ToneAmplitude(sink, 1, withSe, kSeHz, kRate);
  EXPECT_GT(seLeft, 0.5 * kSeAmplitude);
  EXPECT_NEAR(seLeft, seRight, 0.05 * seLeft) << "a mono SE sounds centred";
  EXPECT_NEAR(capture::ToneAmplitude(sink, 0, withSe, kBgmHz, kRate), kBgmRmsAt80 * std::sqrt(2.0),
              0.05 * kBgmRmsAt80);
  EXPECT_LT(capture::ToneAmplitude(sink, 1, withSe, kBgmHz, kRate), 0.01);
}

}  // namespace
