// The outputs against their sound systems with no sound card: ALSA through
// a private configuration whose default PCM writes a file, and the choice
// among outputs when none of them can play.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library_test_support.h"
#include "output/output.h"

namespace rvz_test {
namespace {

// Sets an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// What the process writes to standard error while `run` runs.
template <typename F>
std::string StandardErrorOf(const TempDir& dir, F run) {
  const std::string path = dir.Path("stderr.txt");
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  run();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(OutputTest, WhenNoOutputOpensTheErrorNamesEachTriedAndNothingReachesStandardError) {
  TempDir dir;
  // No daemon or server at those sockets; an ALSA configuration with no PCM
  // at all.
  WriteFile(dir.Path("asound.conf"), "# nothing\n");
  ScopedEnv daemon("PIPEWIRE_REMOTE", dir.Path("no-daemon/pipewire-0"));
  ScopedEnv server("PULSE_SERVER", "unix:" + dir.Path("no-server/native"));
  ScopedEnv alsa("ALSA_CONFIG_PATH", dir.Path("asound.conf"));
  ScopedEnv audio("RAVOZEZUZ_AUDIO", "");
  rvz::OutputDevice device;
  std::string error;
  const rvz::OutputBackend* backend = nullptr;
  const std::string printed = StandardErrorOf(dir, [&] { backend = rvz::OpenOutput(&device, error); });
  EXPECT_EQ(backend, nullptr);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(error.rfind("no sound output: pipewire: no PipeWire daemon answers, pulse: cannot connect to a sound server (",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find("), alsa: cannot open the \"default\" PCM ("), std::string::npos) << error;
  const std::string hint = "); set RAVOZEZUZ_AUDIO=null to run without sound";
  EXPECT_EQ(error.substr(error.size() - std::min(error.size(), hint.size())), hint) << error;
}

TEST(OutputTest, AlsaPlaysTheMixIntoTheDefaultPcm) {
  TempDir dir;
  const std::string raw = dir.Path("pcm.raw");
  WriteFile(dir.Path("asound.conf"), "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + raw +
                                         "\"\n  format \"raw\"\n}\n");
  ScopedEnv alsa("ALSA_CONFIG_PATH", dir.Path("asound.conf"));
  ScopedEnv audio("RAVOZEZUZ_AUDIO", "alsa");
  const std::string bgm = ToneFile(dir, "bgm.ogg", 44100, 2, 2.0, {440.0, 440.0}, {0.5f, 0.5f});

  rvz::OutputDevice device;
  std::string error;
  const rvz::OutputBackend* backend = rvz::OpenOutput(&device, error);
  ASSERT_NE(backend, nullptr) << error;
  EXPECT_STREQ(backend->name, "alsa");
  ASSERT_EQ(device.mixRate, 48000);
  // A null PCM takes data as fast as it comes: the mix decodes as it goes
  // (no decoder thread to fall behind), and the test stops it after a second.
  auto engine = rvz::CreateMixer({device.mixRate, false});
  rvz::BgmVoice* p = rvz::AddPlayer(*engine);
  ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, bgm, error)) << error;
  rvz::PlayerPlay(*p);
  backend->start(&device, engine.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rvz::PlayerPositionMs(*p) < 1000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  backend->close(&device);
  rvz::ClearMixer(*engine);

  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples(48000 * 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  ASSERT_TRUE(in) << "less than a second of audio in the PCM's file";
  // The tone at full level at the device's rate, ramped in from silence.
  const std::vector<float> tone = Channel(samples, 1, 4800);
  EXPECT_NEAR(Peak(tone), 0.5, 0.03);
  EXPECT_NEAR(EstimateFrequency(tone, 48000), 440.0, 2.0);
  EXPECT_EQ(samples[0], 0.0f);
  EXPECT_LT(MaxStep(Channel(samples, 0)), 2 * M_PI * 440 / 48000 * 0.55);
}

// The listener hears the mix an output buffer later: the position follows
// what is heard, across a seek too, not what has been mixed.
TEST(OutputTest, ThePositionIsTheOneHeardAnOutputBufferBehindTheMix) {
  TempDir dir;
  Rig rig;
  rvz::BgmVoice* p = rig.Load(ToneFile(dir, "bgm.ogg", 48000, 2, 4.0, {440.0, 440.0}, {0.5f, 0.5f}));
  rvz::PlayerPlay(*p);
  // A device's 10 ms periods, the output saying after each how much of the
  // mix is still on its way.
  int64_t delay = 0;
  const auto renderMs = [&rig, &delay](int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      rig.Render(480);
      rvz::SetOutputDelay(rig.engine->clock, delay);
    }
  };
  renderMs(1000);
  EXPECT_NEAR(rvz::PlayerPositionMs(*p), 1000.0, 0.5);
  delay = 4800;  // 100 ms still on the way
  rvz::SetOutputDelay(rig.engine->clock, delay);
  EXPECT_NEAR(rvz::PlayerPositionMs(*p), 900.0, 0.5);

  // A seek is answered with its target until the listener hears it.
  rvz::PlayerSeekMs(*p, 3000);
  renderMs(50);
  EXPECT_NEAR(rvz::PlayerPositionMs(*p), 3000.0, 0.5);
  renderMs(100);
  EXPECT_GT(rvz::PlayerPositionMs(*p), 3000.0);
  EXPECT_LT(rvz::PlayerPositionMs(*p), 3060.0);
  rvz::SetOutputDelay(rig.engine->clock, 0);
  EXPECT_GT(rvz::PlayerPositionMs(*p), 3100.0);
}

// The heard frame goes on with the time since the output last said where
// the listener is, however long ago, and the outputs without a device say
// so after every block: a voice taken out after more than a minute of play
// is heard silent as soon as its ramp has been written.
TEST(OutputTest, TheHeardClockKeepsGoingPastAMinute) {
  rvz::OutputClock clock;
  clock.mixedFrames.store(int64_t{100} * 48000);
  clock.heardBaseNs.store(rvz::SteadyNs() - int64_t{70} * 1000000000);
  EXPECT_GE(rvz::HeardFrameNow(clock, 48000), int64_t{70} * 48000);

  TempDir dir;
  const std::string bgm = ToneFile(dir, "bgm.ogg", 48000, 2, 0.5, {440.0, 440.0}, {0.5f, 0.5f});
  ScopedEnv speed("RAVOZEZUZ_WAV_SPEED", "0");
  rvz::OutputDevice device;
  std::string error;
  ASSERT_TRUE(rvz::kWavOutput.open(&device, "/dev/null", error)) << error;
  auto engine = rvz::CreateMixer({device.mixRate, true});
  rvz::kWavOutput.start(&device, engine.get());
  const auto mixedAtLeast = [&engine](int64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine->clock.mixedFrames.load() < frames && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return engine->clock.mixedFrames.load() >= frames;
  };
  ASSERT_TRUE(mixedAtLeast(int64_t{61} * 48000));
  rvz::BgmVoice* p = rvz::AddPlayer(*engine);
  ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, bgm, error)) << error;
  rvz::PlayerSetLoop(*p, true);
  rvz::PlayerPlay(*p);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rvz::PlayerHeardSilent(*p) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(rvz::PlayerHeardSilent(*p)) << "the voice never sounded";
  rvz::BgmVoice* const players[] = {p};
  const uint64_t renders = rvz::FallSilent(*engine, players, false);
  // Past its ramp, and then some.
  ASSERT_TRUE(mixedAtLeast(engine->clock.mixedFrames.load() + 4800));
  rvz::WaitUntilHeardSilent(*engine, players, false, renders, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(rvz::PlayerHeardSilent(*p));
  EXPECT_GE(rvz::HeardFrameNow(engine->clock, 48000), int64_t{61} * 48000);
  rvz::StopDecoders(*engine);
  rvz::kWavOutput.close(&device);
  rvz::ClearMixer(*engine);
}

}  // namespace
}  // namespace rvz_test
