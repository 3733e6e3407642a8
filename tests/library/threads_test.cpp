// The device's arrangement: decoder threads fill the rings while another
// thread pulls the mix and this one sends commands. Run under
// ThreadSanitizer (scripts/sanitize.sh) it checks that they share nothing
// unguarded; here it checks that the music comes through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "engine.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"
#include "mix/rewind.h"
#include "mix/se_pool.h"

namespace rvz_test {
namespace {

// A device that keeps 200 ms written ahead and, told of a change, mixes
// again from 10 ms after what it has played (as the pulse output does).
void WriteAhead(rvz::Mixer& e, const std::atomic<bool>& quit, std::atomic<bool>& changed,
                const std::function<void(const std::vector<float>&)>& heard) {
  constexpr int kBlock = 256;
  std::vector<float> block(2 * kBlock);
  int64_t played = 0;
  int64_t written = 0;
  while (!quit.load()) {
    played += kBlock;
    rvz::ForgetMixBefore(e, played);
    if (changed.exchange(false) || rvz::MixAwaitsDecoder(e)) written = rvz::RewindMix(e, played + 480);
    while (written < played + 9600) {
      rvz::RenderMixKept(e, block.data(), kBlock);
      heard(block);
      written += kBlock;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

TEST(ThreadsTest, CommandsWhileADeviceThreadPullsTheMix) {
  for (const bool writeAhead : {false, true}) {
    SCOPED_TRACE(writeAhead ? "written ahead, rewritten on changes" : "straight");
    TempDir dir;
    const std::string bgm = ToneFile(dir, "bgm.ogg", 44100, 2, 2.0, {440.0}, {0.5f});
    const std::string se = ToneFile(dir, "se.ogg", 22050, 1, 0.1, {1000.0}, {0.5f});
    auto engine = rvz::CreateMixer({48000, true});
    std::string error;
    ASSERT_TRUE(rvz::SePoolInit(*engine, 3, error));
    rvz::BgmVoice* p = rvz::AddPlayer(*engine);
    ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, bgm, error)) << error;
    rvz::PlayerSetLoop(*p, true);
    rvz::PlayerPlay(*p);

    std::atomic<bool> quit{false};
    std::mutex heardMutex;
    double loudest = 0;
    const auto heard = [&](const std::vector<float>& block) {
      const double peak = Peak(block);
      std::lock_guard lock(heardMutex);
      loudest = std::max(loudest, peak);
    };
    std::atomic<bool> changed{false};
    if (writeAhead) {
      rvz::EnableMixHistory(*engine, 240, 60);
      engine->clock.onChangeArg.store(&changed);
      engine->clock.onChange.store([](void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); });
    }
    std::thread device([&] {
      if (writeAhead) return WriteAhead(*engine, quit, changed, heard);
      std::vector<float> block(2 * 256);
      while (!quit.load()) {
        rvz::RenderMix(*engine, block.data(), 256);
        heard(block);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    for (int i = 0; i < 60; ++i) {
      rvz::PlayerSetVolume(*p, 0.5f + (i % 5) * 0.1f);
      rvz::PlayerSetPan(*p, (i % 3) - 1.0f);
      if (i % 7 == 0) rvz::PlayerSeekMs(*p, (i * 137) % 2000);
      if (i % 11 == 0) rvz::PlayerPause(*p, (i / 11) % 2 == 1);
      if (i % 13 == 0) rvz::PlayerStartFade(*p, i % 2 == 0, 50);
      if (i % 5 == 0) {
        EXPECT_GT(rvz::SePoolPlay(*engine, se, 1.0f, error), 0) << error;
      }
      rvz::PlayerPositionMs(*p);
      rvz::SePoolActiveCount(*engine);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, se, error));  // a new file mid-play
    rvz::PlayerPlay(*p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    quit.store(true);
    device.join();
    engine->clock.onChange.store(nullptr);
    rvz::ClearMixer(*engine);
    EXPECT_GT(loudest, 0.2);
  }
}

// Real time, as a device plays: 256 frames at 48000 Hz.
constexpr auto kBlockTime = std::chrono::microseconds(5333);

// A sound server's buffer, as the pulse output fills it: 200 ms written
// ahead of what is played, overwritten from 10 ms after what is played when
// the mix changes. `heard` gets what is played, as it is played.
void ServerBuffer(rvz::Mixer& e, const std::atomic<bool>& quit, std::atomic<bool>& changed,
                  std::vector<float>& heard) {
  constexpr int kBlock = 256;
  std::vector<float> block(2 * kBlock);
  std::vector<float> buffer;  // by output frame
  int64_t played = 0;
  int64_t written = 0;
  while (!quit.load()) {
    if (written >= played + kBlock) {
      heard.insert(heard.end(), buffer.begin() + played * 2, buffer.begin() + (played + kBlock) * 2);
      played += kBlock;
    }
    rvz::ForgetMixBefore(e, played);
    if (changed.exchange(false) || rvz::MixAwaitsDecoder(e)) written = rvz::RewindMix(e, played + 480);
    while (written < played + 9600) {
      rvz::RenderMixKept(e, block.data(), kBlock);
      buffer.resize(std::max(buffer.size(), static_cast<size_t>(written + kBlock) * 2));
      std::copy(block.begin(), block.end(), buffer.begin() + written * 2);
      written += kBlock;
    }
    rvz::SetOutputDelay(e.clock, e.clock.mixedFrames.load() - played);
    std::this_thread::sleep_for(kBlockTime);
  }
}

// A device at real-time pace: `play` mixes each period as it falls due, on a
// thread of its own, while `commands` runs on this one. Returns what was
// heard, straight or through a server's buffer written ahead.
std::vector<float> PlayInRealTime(rvz::Mixer& e, bool writeAhead, const std::function<void()>& commands) {
  std::atomic<bool> quit{false};
  std::atomic<bool> changed{false};
  std::vector<float> heard;
  if (writeAhead) {
    rvz::EnableMixHistory(e, 240, 60);
    e.clock.onChangeArg.store(&changed);
    e.clock.onChange.store([](void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); });
  }
  std::thread device([&] {
    if (writeAhead) return ServerBuffer(e, quit, changed, heard);
    constexpr int kPeriod = 128;
    std::vector<float> block(2 * kPeriod);
    auto due = std::chrono::steady_clock::now();
    while (!quit.load()) {
      rvz::RenderMix(e, block.data(), kPeriod);
      heard.insert(heard.end(), block.begin(), block.end());
      due += kBlockTime / 2;
      std::this_thread::sleep_until(due);
    }
  });
  commands();
  quit.store(true);
  device.join();
  e.clock.onChange.store(nullptr);
  return heard;
}

// The longest run of frames silent on both sides, in `stereo` from `from`.
size_t LongestSilence(const std::vector<float>& stereo, size_t from) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = from; i < stereo.size() / 2; ++i) {
    run = std::fabs(stereo[2 * i]) < 1e-4f && std::fabs(stereo[2 * i + 1]) < 1e-4f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A seek while playing ramps the old position out and the new one in, with
// no silence between them worth the name: the decoder has the new start
// ready by the time the old one has faded.
TEST(ThreadsTest, SeeksWhilePlayingLeaveNoGap) {
  TempDir dir;
  constexpr double kAmp = 0.5;
  const std::string bgm = ToneFile(dir, "bgm.ogg", 48000, 2, 10.0, {440.0}, {static_cast<float>(kAmp)});
  // The tone's own steps, and what a 5 ms ramp of it adds.
  const double bound = (MaxStep(Channel(StraightDecode(bgm), 0)) + kAmp / 240) * 1.05;
  for (const bool writeAhead : {false, true}) {
    SCOPED_TRACE(writeAhead ? "written ahead, rewritten on changes" : "straight");
    auto engine = rvz::CreateMixer({48000, true});
    rvz::BgmVoice* p = rvz::AddPlayer(*engine);
    std::string error;
    ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, bgm, error)) << error;
    rvz::PlayerSetLoop(*p, true);
    rvz::PlayerPlay(*p);
    const std::vector<float> heard = PlayInRealTime(*engine, writeAhead, [p] {
      int64_t at = 1000;
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        at += i % 2 == 0 ? 3000 : -3000 + 450;
        rvz::PlayerSeekMs(*p, at);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    rvz::ClearMixer(*engine);
    const size_t from = 48000 / 5;  // past the first start
    ASSERT_GT(heard.size() / 2, from + 48000 * 4);
    const size_t gap = LongestSilence(heard, from);
    EXPECT_LT(gap, 48000 * 3 / 1000u) << "a gap of " << gap * 1000.0 / 48000 << " ms";
    for (int ch = 0; ch < 2; ++ch) EXPECT_LT(MaxStep(Channel(heard, ch, from)), bound) << "channel " << ch;
  }
}

// A load while playing ramps the old file out before the new one comes in,
// as a seek does, and returns at once; the old file is freed once heard
// silent. Offline, at a device's pace, and written ahead.
TEST(ThreadsTest, ALoadWhilePlayingRampsTheOldFileOut) {
  TempDir dir;
  constexpr double kAmp = 0.6;
  const std::string first = ToneFile(dir, "first.ogg", 48000, 2, 3.0, {440.0}, {static_cast<float>(kAmp)});
  const std::string second = ToneFile(dir, "second.ogg", 48000, 2, 3.0, {550.0}, {static_cast<float>(kAmp)});
  const double bound = (MaxStep(Channel(StraightDecode(second), 0)) + kAmp / 240) * 1.05;
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode == 0 ? "offline" : mode == 1 ? "straight" : "written ahead, rewritten on changes");
    auto engine = rvz::CreateMixer({48000, mode != 0});
    rvz::BgmVoice* p = rvz::AddPlayer(*engine);
    std::string error;
    ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, first, error)) << error;
    rvz::PlayerSetLoop(*p, true);
    rvz::PlayerPlay(*p);
    rvz::Reaper reaper;
    const auto load = [&] {
      for (int i = 0; i < 6; ++i) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, i % 2 == 0 ? second : first, error, &reaper)) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
        rvz::PlayerPlay(*p);
        if (mode != 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    };
    std::vector<float> heard;
    if (mode == 0) {
      heard = std::vector<float>(2 * 48000 / 5);
      rvz::RenderMix(*engine, heard.data(), 48000 / 5);
      for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rvz::LoadPlayerFile(*engine, *p, i % 2 == 0 ? second : first, error)) << error;
        rvz::PlayerPlay(*p);
        std::vector<float> more(2 * 48000 / 10);
        rvz::RenderMix(*engine, more.data(), 48000 / 10);
        heard.insert(heard.end(), more.begin(), more.end());
      }
    } else {
      heard = PlayInRealTime(*engine, mode == 2, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        load();
      });
    }
    rvz::FinishReaper(reaper);
    if (mode != 0) {
      std::lock_guard lock(engine->mixLock);
      EXPECT_FALSE(p->outgoing.stream) << "the reaper frees the old file once it is heard silent";
    }
    rvz::ClearMixer(*engine);
    const size_t from = 48000 / 10;  // past the first start
    ASSERT_GT(heard.size() / 2, from + 48000 / 2);
    for (int ch = 0; ch < 2; ++ch) EXPECT_LT(MaxStep(Channel(heard, ch, from)), bound) << "channel " << ch;
    EXPECT_LT(LongestSilence(heard, from), 48000 * 3 / 1000u);
  }
}

// Plays a looping BGM and a long SE through a device thread, lets both go
// (a destroyed player, the SE pool finalized) and returns what was heard.
// `starved` says whether a decoder fell behind a straight device (heard as
// gaps of its own, which say nothing of letting go).
std::vector<float> LetGoWhilePlaying(bool writeAhead, bool& starved) {
  TempDir dir;
  const std::string bgm = ToneFile(dir, "bgm.ogg", 48000, 1, 1.0, {440.0}, {0.4f});
  const std::string se = ToneFile(dir, "se.ogg", 48000, 1, 2.0, {330.0}, {0.4f});
  auto engine = rvz::CreateMixer({48000, true});
  std::string error;
  EXPECT_TRUE(rvz::SePoolInit(*engine, 2, error));
  rvz::BgmVoice* p = rvz::AddPlayer(*engine);
  EXPECT_TRUE(rvz::LoadPlayerFile(*engine, *p, bgm, error)) << error;
  rvz::PlayerSetLoop(*p, true);
  rvz::PlayerPlay(*p);
  EXPECT_GT(rvz::SePoolPlay(*engine, se, 1.0f, error), 0) << error;
  rvz::WaitForSeWorker(engine->sePool.worker);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  std::atomic<bool> quit{false};
  std::atomic<bool> changed{false};
  std::atomic<bool> behind{false};
  std::vector<float> heard;
  if (writeAhead) {
    rvz::EnableMixHistory(*engine, 240, 60);
    engine->clock.onChangeArg.store(&changed);
    engine->clock.onChange.store([](void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); });
  }
  std::thread device([&] {
    if (writeAhead) return ServerBuffer(*engine, quit, changed, heard);
    std::vector<float> block(2 * 256);
    while (!quit.load()) {
      rvz::RenderMix(*engine, block.data(), 256);
      if (rvz::MixAwaitsDecoder(*engine)) behind.store(true);
      heard.insert(heard.end(), block.begin(), block.end());
      std::this_thread::sleep_for(kBlockTime);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(writeAhead ? 300 : 50));
  {
    rvz::Reaper reaper;
    rvz::RemovePlayerLater(*engine, reaper, p);
    rvz::SePoolFinalizeLater(*engine, reaper);
    EXPECT_EQ(rvz::SePoolActiveCount(*engine), 0);  // stopped, as far as callers can tell
    rvz::FinishReaper(reaper);
  }
  {
    std::lock_guard lock(engine->mixLock);
    EXPECT_TRUE(engine->players.empty());
    EXPECT_TRUE(engine->sePool.voices.empty());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(writeAhead ? 250 : 50));
  quit.store(true);
  device.join();
  engine->clock.onChange.store(nullptr);
  rvz::ClearMixer(*engine);
  starved = behind.load();
  return heard;
}

// Destroying a player or letting the SE pool go returns at once; the voices
// ramp down where the listener hears them and only then leave the mix, so
// nothing is cut off (no step in what is heard), straight or written ahead.
TEST(ThreadsTest, VoicesLetGoRampDownWhereTheyAreHeardBeforeTheyAreFreed) {
  for (const bool writeAhead : {false, true}) {
    SCOPED_TRACE(writeAhead ? "written ahead, rewritten on changes" : "straight");
    bool starved = true;
    std::vector<float> heard;
    // A machine too busy for the decoders to keep up is tried again.
    for (int attempt = 0; attempt < 3 && starved; ++attempt) heard = LetGoWhilePlaying(writeAhead, starved);
    // Both sounded, and fell silent without a step: two tones of 0.4 move
    // by 0.04 a frame at most.
    ASSERT_GT(heard.size(), 48000u / 10);
    EXPECT_GT(Peak(Channel(heard, 0, 960, 1920)), 0.5);
    EXPECT_LT(MaxStep(Channel(heard, 0)), 0.045);
    EXPECT_EQ(Peak(Channel(heard, 0, heard.size() / 2 - 960)), 0.0);
  }
}

}  // namespace
}  // namespace rvz_test
