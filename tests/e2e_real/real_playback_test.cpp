// The real player driving the real library, keys typed in a pseudo-terminal,
// and what was heard: the library plays into a private sound server whose
// sink's monitor is recorded, PulseAudio (the library's pulse output) or
// PipeWire (its own output, chosen first where a PipeWire daemon answers).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture_analysis.h"
#include "heard_keys.h"
#include "ogg_fixture.h"
#include "pty_session.h"
#include "pulse_server.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using capture::Span;

using heard_keys::kBgmAmplitude;
using heard_keys::kBgmHz;
using heard_keys::kBgmRmsAt80;
using heard_keys::kSeAmplitude;
using heard_keys::kSeHz;

// Recording left out after a key's echo (the command's anti-click ramp and
// the buffers on their way) and before the next key.
constexpr double kSettleSeconds = 0.15;
constexpr double kLeadSeconds = 0.05;
// Time between keys, long enough for a window of about half a second.
constexpr auto kBetweenKeys = std::chrono::milliseconds(700);

using fixture::TempFolder;
using pulse_test::Flavour;

// The recorder's rate, whatever the sink's.
constexpr int kRecordingRate = 48000;

// Each test runs under both servers, with no RAVOZEZUZ_AUDIO: the library
// chooses its output as it would on a user's machine.
class RealPlayback : public testing::TestWithParam<Flavour> {};

INSTANTIATE_TEST_SUITE_P(Servers, RealPlayback, testing::Values(Flavour::kPulseAudio, Flavour::kPipeWire),
                         [](const testing::TestParamInfo<Flavour>& info) {
                           return std::string(pulse_test::FlavourName(info.param));
                         });

bool IsCommonRate(double rate) {
  for (double r : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0})
    if (std::fabs(rate - r) < r * 0.005) return true;
  return false;
}

// The sink's largest step between samples with the BGM at 80 % and the SE
// on top, plus a margin; a cut or an unramped change of gain goes far past it.
const double kMaxMusicStep = 2 * std::numbers::pi * (0.8 * kBgmAmplitude * kBgmHz + kSeAmplitude * kSeHz) / 48000 + 0.02;

// The environment the player runs in: its own home, the test's server.
std::vector<std::string> PlayerEnv(const TempFolder& dir, const pulse_test::PulseServer& server) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "LANG=C.UTF-8"};
  for (const std::string& e : server.ClientEnv()) env.push_back(e);
  return env;
}

TEST_P(RealPlayback, SinkGetsVolumeMutePanAndSeAsKeysAreTyped) {
  TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bgm = (dir.path() / "bgm.ogg").string();
  const std::string se = (dir.path() / "se.ogg").string();
  const std::string raw = (dir.path() / "monitor.raw").string();
  pulse_test::PulseServer server(dir.path().string(), GetParam());
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_TRUE(server.StartRecording(raw, error)) << error;
  // Different rates for the two files: both reach the device at its own.
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 20.0, {kBgmHz}, {kBgmAmplitude}));
  ASSERT_TRUE(fixture::WriteToneFile(se, 48000, 1, 1.0, {kSeHz}, {kSeAmplitude}));

  e2e::PtySession pty;
  e2e::SpawnOptions options;
  options.argv = {PLAYER_EXE, bgm, se};
  options.env = PlayerEnv(dir, server);
  options.cwd = dir.path().string();
  ASSERT_TRUE(pty.Start(options)) << pty.error();
  ASSERT_TRUE(pty.WaitFor("[INFO] 再生開始", 15000)) << pty.output();
  if (GetParam() == Flavour::kPipeWire) {
    EXPECT_TRUE(server.HasNativeStream("ravozezuz")) << "not played through PipeWire's own output";
  }

  // Frames recorded when each stretch began (the last entry: when the SE was
  // started), and when the key that ends it was typed: the recording lags,
  // so a change is never heard before that, while the key's answer may come
  // late on a loaded machine.
  std::vector<int64_t> marks = {capture::FramesWritten(raw)};
  std::vector<int64_t> ended;
  for (const heard_keys::Stretch& s : heard_keys::Stretches()) {
    std::this_thread::sleep_for(kBetweenKeys);
    ended.push_back(capture::FramesWritten(raw));
    ASSERT_TRUE(pty.Write(s.key));
    ASSERT_TRUE(pty.WaitFor(s.echo)) << "after " << s.state << ":\n" << pty.output();
    marks.push_back(capture::FramesWritten(raw));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the SE sounds
  ASSERT_TRUE(pty.Write("q"));
  ASSERT_TRUE(pty.WaitFor("[INFO] 終了しました")) << pty.output();
  const auto status = pty.WaitExit();
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.StopRecording();

  capture::Capture device;
  ASSERT_TRUE(capture::ReadCapture(raw, &device));

  // The sink's rate, from the BGM's pitch in the first stretch; the SE's
  // pitch below then shows both files were brought to that one rate.
  const double measured = capture::RateFromTone(device, {marks[0] + 24000, ended[0] - 2400}, kBgmHz);
  ASSERT_TRUE(IsCommonRate(measured)) << measured;
  const int rate = static_cast<int>(std::lround(measured / 50.0) * 50);
  const auto settle = static_cast<int64_t>(kSettleSeconds * rate);
  const auto lead = static_cast<int64_t>(kLeadSeconds * rate);

  heard_keys::ExpectHeard(device, marks, ended, rate, settle, lead);

  // Every change and the end on quitting were ramped: no click. From 100 ms
  // after the first sound: the server starts a new stream at once by
  // rewinding the sink, and on a busy machine the monitor has then already
  // sent what the sink renders again, so the recording may take up the
  // stream a few milliseconds in. The start's own ramp is checked on
  // rendered samples (the mixer's tests).
  int64_t firstSound = 0;
  while (firstSound < device.frames() && std::fabs(device.samples[2 * firstSound]) < 0.01f &&
         std::fabs(device.samples[2 * firstSound + 1]) < 0.01f) {
    ++firstSound;
  }
  const capture::Span afterStart{firstSound + kRecordingRate / 10, device.frames()};
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(capture::LargestClick(device, channel, afterStart, kRecordingRate, kMaxMusicStep), 0.0)
        << "channel " << channel;
  }
}

// The position on the status line, as the last one drawn shows it.
int LastPositionMs(const std::string& output) {
  const size_t bar = output.rfind(" / 00:");
  if (bar == std::string::npos || bar < 9) return -1;
  const std::string t = output.substr(bar - 9, 9);  // mm:ss.mmm
  return std::stoi(t.substr(0, 2)) * 60000 + std::stoi(t.substr(3, 2)) * 1000 + std::stoi(t.substr(6, 3));
}

// The output gone: the player goes on answering keys, and its position goes
// on at real time.
void ExpectAnswersAndKeepsTime(e2e::PtySession& pty) {
  ASSERT_TRUE(pty.Write("m"));
  ASSERT_TRUE(pty.WaitFor("[KEY] ミュート: ON")) << pty.output();
  ASSERT_TRUE(pty.Write("m"));
  ASSERT_TRUE(pty.WaitFor("[KEY] ミュート: OFF")) << pty.output();
  pty.Drain(300);
  const int before = LastPositionMs(pty.output());
  const auto since = std::chrono::steady_clock::now();
  pty.Drain(1000);
  const int after = LastPositionMs(pty.output());
  const double elapsed =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  EXPECT_NEAR(after - before, elapsed, 250) << pty.output();
}

// The output back: the music is heard at its level within 2.5 s.
void ExpectHeardAgain(pulse_test::PulseServer& server, const TempFolder& dir) {
  std::string error;
  const std::string raw = (dir.path() / "monitor.raw").string();
  ASSERT_TRUE(server.StartRecording(raw, error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  capture::Capture heard;
  ASSERT_TRUE(capture::ReadCapture(raw, &heard));
  ASSERT_GT(heard.frames(), 48000 / 2);
  const Span lately{heard.frames() - 48000 / 4, heard.frames()};
  EXPECT_NEAR(capture::Rms(heard, 0, lately), kBgmRmsAt80, 0.04 * kBgmRmsAt80);
}

struct Playing {
  TempFolder dir;
  std::unique_ptr<pulse_test::PulseServer> server;
  e2e::PtySession pty;
};

// A 30 s tone playing into a private server for half a second.
void StartPlaying(Playing& p, Flavour flavour) {
  ASSERT_FALSE(p.dir.path().empty());
  const std::string bgm = (p.dir.path() / "bgm.ogg").string();
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 30.0, {kBgmHz}, {kBgmAmplitude}));
  p.server = std::make_unique<pulse_test::PulseServer>(p.dir.path().string(), flavour);
  std::string error;
  ASSERT_TRUE(p.server->Start(error)) << error;
  e2e::SpawnOptions options;
  options.argv = {PLAYER_EXE, bgm};
  options.env = PlayerEnv(p.dir, *p.server);
  options.cwd = p.dir.path().string();
  ASSERT_TRUE(p.pty.Start(options)) << p.pty.error();
  ASSERT_TRUE(p.pty.WaitFor("[INFO] 再生開始", 15000)) << p.pty.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The user quits: the player ends at once, and well.
void ExpectQuickQuit(e2e::PtySession& pty) {
  const auto quitAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.Write("q"));
  const auto status = pty.WaitExit(1000);
  ASSERT_TRUE(status && status->exited) << pty.output();
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(1));
}

TEST_P(RealPlayback, PlaybackOutlivesTheServerAndComesBackWithIt) {
  Playing p;
  ASSERT_NO_FATAL_FAILURE(StartPlaying(p, GetParam()));
  p.server->Kill();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswersAndKeepsTime(p.pty));
  std::string error;
  ASSERT_TRUE(p.server->Start(error)) << error;
  ASSERT_NO_FATAL_FAILURE(ExpectHeardAgain(*p.server, p.dir));
  // Gone again, and the user quits.
  p.server->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ExpectQuickQuit(p.pty);
}

// The device unplugged and plugged in again: here the server's only sink
// taken away and brought back.
TEST_P(RealPlayback, PlaybackOutlivesItsSinkAndComesBackWithIt) {
  Playing p;
  ASSERT_NO_FATAL_FAILURE(StartPlaying(p, GetParam()));
  std::string error;
  ASSERT_TRUE(p.server->RemoveSink(error)) << error;
  ASSERT_NO_FATAL_FAILURE(ExpectAnswersAndKeepsTime(p.pty));
  ASSERT_TRUE(p.server->AddSink(error)) << error;
  ASSERT_NO_FATAL_FAILURE(ExpectHeardAgain(*p.server, p.dir));
  ExpectQuickQuit(p.pty);
}

// Whether this process may make a thread real-time by itself, as the
// output's module-rt does where the system allows it (else it asks RTKit,
// which needs a system bus these tests do not have).
bool MayRunRealTime() {
  bool allowed = false;
  std::thread([&allowed] {
    sched_param param{};
    param.sched_priority = 1;
    allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return allowed;
}

bool HasRealTimeThread(pid_t pid) {
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    // module-rt asks for SCHED_RESET_ON_FORK beside the policy.
    const int policy = sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string()))) &
                       ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return true;
  }
  return false;
}

// At a period of a few milliseconds an ordinary thread misses periods on a
// busy machine: the stream's data thread is real-time, and again on the
// connection made after the daemon comes back.
TEST(RealPlaybackPipeWire, DataThreadIsRealTimeAndAgainAfterTheDaemonRestarts) {
  if (!MayRunRealTime()) GTEST_SKIP() << "real-time scheduling is not allowed here";
  Playing p;
  ASSERT_NO_FATAL_FAILURE(StartPlaying(p, Flavour::kPipeWire));
  ASSERT_TRUE(p.server->HasNativeStream("ravozezuz")) << "not played through PipeWire's own output";
  EXPECT_TRUE(HasRealTimeThread(p.pty.programPid()));
  p.server->Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(HasRealTimeThread(p.pty.programPid())) << "the old data thread outlived its connection";
  std::string error;
  ASSERT_TRUE(p.server->Start(error)) << error;
  ASSERT_NO_FATAL_FAILURE(ExpectHeardAgain(*p.server, p.dir));
  EXPECT_TRUE(HasRealTimeThread(p.pty.programPid()));
  ExpectQuickQuit(p.pty);
}

}  // namespace
