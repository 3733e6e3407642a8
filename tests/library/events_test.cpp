// Events told once heard (mix/event_queue.h, mix/mix_events.h): in the
// order heard, each handed out at the first poll after the listener heard
// its frame, that frame checked against the rendered samples. Offline with
// the listener a fixed delay behind, and through an output that writes
// 200 ms ahead and mixes again on every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "library_test_support.h"
#include "mix/event_queue.h"
#include "mix/mixer.h"
#include "write_ahead_output.h"

namespace rvz_test {
namespace {

using rvz::MixEventType;

constexpr int kRate = WriteAheadOutput::kRate;
constexpr int kStep = WriteAheadOutput::kPeriod;  // the listener hears 10 ms at a time
constexpr int64_t kDelay = kRate / 10;          // offline: 100 ms behind the mix
constexpr int64_t kRampFrames = kRate * rvz::kRampMs / 1000;

struct Told {
  rvz::MixEvent event;
  int64_t heardAt;  // the frame the listener had heard when it was handed out
};

// The listener's side of an output, polled after every step.
class Listener {
 public:
  explicit Listener(bool writeAhead) : rig_(kRate) {
    if (writeAhead) {
      WriteAheadOutput::KeepHistory(*rig_.engine);
      ahead_ = std::make_unique<WriteAheadOutput>(*rig_.engine);
    }
  }
  rvz::Mixer& engine() { return *rig_.engine; }
  rvz::BgmVoice* Load(const std::string& path) {
    rvz::BgmVoice* p = rig_.Load(path);
    p->eventTag = 7;
    return p;
  }
  // A change of the mix; returns the output frame it is heard from.
  int64_t Change(const std::function<void()>& change) {
    change();
    return ahead_ ? ahead_->Rewrite() : engine().clock.mixedFrames.load();
  }
  // The listener hears `frames` more.
  void Hear(int64_t frames) {
    for (int64_t done = 0; done < frames; done += kStep) {
      if (ahead_) {
        ahead_->Play(kStep);
      } else {
        const std::vector<float> block = rig_.Render(kStep);
        timeline_.insert(timeline_.end(), block.begin(), block.end());
        rvz::SetOutputDelay(engine().clock, kDelay);
      }
      if (polling) Poll();
    }
  }
  // Until the listener has heard `count` events at least (10 s at most).
  void HearUntil(size_t count) {
    for (int i = 0; i < 1000 && told.size() < count; ++i) Hear(kStep);
  }
  // What a poll hands out now, as PollHeardEvent does, with the listener
  // where the output last said (not counted on by the time since).
  void Poll() {
    rvz::Mixer& e = engine();
    for (rvz::MixEvent event;;) {
      if (!rvz::PopReadyEvent(e.events, event)) {
        {
          std::lock_guard lock(e.mixLock);
          rvz::MoveHeardEvents(e.events, rvz::HeardFrame(e.clock));
        }
        if (!rvz::PopReadyEvent(e.events, event)) break;
      }
      told.push_back({event, rvz::HeardFrame(e.clock)});
    }
  }
  // What was heard, from output frame 0.
  const std::vector<float>& timeline() const { return ahead_ ? ahead_->timeline : timeline_; }

  bool polling = true;
  std::vector<Told> told;

 private:
  Rig rig_;
  std::unique_ptr<WriteAheadOutput> ahead_;
  std::vector<float> timeline_;
};

// Each event handed out at the first poll that had heard its frame, never
// before; in the order heard.
void ExpectToldWhenHeard(const std::vector<Told>& told) {
  for (size_t i = 0; i < told.size(); ++i) {
    const Told& t = told[i];
    EXPECT_GE(t.heardAt, t.event.frame) << "event " << i << " told before it was heard";
    EXPECT_LT(t.heardAt, t.event.frame + kStep) << "event " << i << " told late";
    if (i > 0) {
      EXPECT_GE(t.event.frame, told[i - 1].event.frame) << "event " << i << " out of order";
    }
  }
}

// Frames [from, to) of the timeline, both channels.
std::vector<float> Frames(const std::vector<float>& timeline, int64_t from, int64_t to) {
  return {timeline.begin() + 2 * from, timeline.begin() + 2 * to};
}

class EventsTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Outputs, EventsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WriteAhead" : "Offline");
                         });

// A looping BGM: LOOPED 1, 2, 3 where its seam is heard (the file's last
// frame, then its first), then, with the loop turned off, ENDED where it
// falls silent. Under the write-ahead output the volume changes every
// 50 ms, each change mixing again what was written ahead: nothing twice.
TEST_P(EventsTest, LoopsAreToldAtTheirSeamsThenTheEnd) {
  const std::string path = ToneFile(dir_, "loop.ogg", kRate, 2, 0.5, {440.0, 550.0}, {0.5f, 0.5f});
  const std::vector<float> file = StraightDecode(path);
  const auto length = static_cast<int64_t>(file.size() / 2);
  Listener l(GetParam());
  rvz::BgmVoice* p = l.Load(path);
  rvz::PlayerSetLoop(*p, true);
  l.Change([&] { rvz::PlayerPlay(*p); });
  for (int i = 0; i < 200 && l.told.size() < 3; ++i) {
    l.Hear(kRate / 20);
    l.Change([&] { rvz::PlayerSetVolume(*p, i % 2 ? 1.0f : 0.999f); });
  }
  l.Change([&] { rvz::PlayerSetLoop(*p, false); });
  l.Hear(kRate);
  ASSERT_EQ(l.told.size(), 4u);
  ExpectToldWhenHeard(l.told);
  const std::vector<float>& heard = l.timeline();
  for (int n = 1; n <= 3; ++n) {
    const rvz::MixEvent& e = l.told[static_cast<size_t>(n - 1)].event;
    EXPECT_EQ(e.type, MixEventType::kBgmLooped);
    EXPECT_EQ(e.player, 7u);
    EXPECT_EQ(e.count, n);
    ASSERT_EQ(e.frame, n * length);
    // The file's last frames before it, its first after it (the volume is
    // within 0.001 of 1 there).
    const std::vector<float> before = Frames(heard, e.frame - 64, e.frame);
    const std::vector<float> after = Frames(heard, e.frame, e.frame + 64);
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_NEAR(before[i], file[file.size() - before.size() + i], 1e-3) << "loop " << n;
      EXPECT_NEAR(after[i], file[i], 1e-3) << "loop " << n;
    }
  }
  const rvz::MixEvent& end = l.told[3].event;
  EXPECT_EQ(end.type, MixEventType::kBgmEnded);
  EXPECT_EQ(end.player, 7u);
  EXPECT_EQ(end.frame, 4 * length);
  EXPECT_GT(Peak(Frames(heard, end.frame - 64, end.frame)), 0.1);
  EXPECT_EQ(Peak(Frames(heard, end.frame, end.frame + kRate / 2)), 0.0);
}

// A fade-out and a fade-in: FADE_FINISHED (0, then 1) on the frame each
// reaches its level, the fade-out's where the render falls silent.
TEST_P(EventsTest, AFadeIsToldWhereItReachesItsLevel) {
  const std::string path = ToneFile(dir_, "bgm.ogg", kRate, 2, 3.0, {440.0, 550.0}, {0.5f, 0.5f});
  Listener l(GetParam());
  rvz::BgmVoice* p = l.Load(path);
  l.Change([&] { rvz::PlayerPlay(*p); });
  l.Hear(kRate / 5);
  const int64_t outFrom = l.Change([&] { rvz::PlayerStartFade(*p, false, 100); });
  l.Hear(kRate / 5);
  const int64_t inFrom = l.Change([&] { rvz::PlayerStartFade(*p, true, 50); });
  l.Hear(kRate / 5);
  ASSERT_EQ(l.told.size(), 2u);
  ExpectToldWhenHeard(l.told);
  const rvz::MixEvent& out = l.told[0].event;
  EXPECT_EQ(out.type, MixEventType::kFadeFinished);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.frame, outFrom + kRate / 10);
  EXPECT_GT(Peak(Frames(l.timeline(), out.frame - 48, out.frame)), 0.0);
  EXPECT_EQ(Peak(Frames(l.timeline(), out.frame, inFrom)), 0.0);
  const rvz::MixEvent& in = l.told[1].event;
  EXPECT_EQ(in.type, MixEventType::kFadeFinished);
  EXPECT_EQ(in.count, 1);
  EXPECT_EQ(in.frame, inFrom + kRate / 20);
}

// SEs ending every way, in the order their ends are heard: one taken over
// (at the end of its ramp out), the one that took it played out, one
// stopped (at the end of its ramp), the last played out into silence.
TEST_P(EventsTest, SoundsAreToldInTheOrderTheirEndsAreHeard) {
  const std::string longer = ToneFile(dir_, "long.ogg", kRate, 2, 1.0, {1000.0}, {0.3f});
  const std::string middle = ToneFile(dir_, "middle.ogg", kRate, 2, 0.3, {700.0}, {0.3f});
  const std::string shorter = ToneFile(dir_, "short.ogg", kRate, 2, 0.05, {900.0}, {0.3f});
  const std::string last = ToneFile(dir_, "last.ogg", kRate, 2, 0.1, {500.0}, {0.3f});
  const auto length = [](const std::string& path) { return static_cast<int64_t>(StraightDecode(path).size() / 2); };
  Listener l(GetParam());
  rvz::Mixer& e = l.engine();
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(e, 2, error)) << error;
  const auto play = [&](const std::string& path) {
    const int32_t h = rvz::SePoolPlay(e, path, 1.0f, error);
    EXPECT_GT(h, 0) << error;
    return h;
  };
  int32_t a = 0, b = 0, c = 0, d = 0;
  l.Change([&] {
    a = play(longer);
    c = play(middle);
  });
  l.Hear(kRate / 10);
  const int64_t takeover = l.Change([&] { b = play(shorter); });  // takes A's voice
  l.Hear(kRate / 10);
  const int64_t stop = l.Change([&] { rvz::SePoolStop(e, c); });
  l.Hear(kRate / 10);
  const int64_t start = l.Change([&] { d = play(last); });
  l.Hear(kRate / 2);
  ASSERT_EQ(l.told.size(), 4u);
  ExpectToldWhenHeard(l.told);
  const struct {
    int32_t handle;
    int64_t frame;
  } expected[] = {{a, takeover + kRampFrames}, {b, takeover + length(shorter)}, {c, stop + kRampFrames},
                  {d, start + length(last)}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(l.told[i].event.type, MixEventType::kSeEnded);
    EXPECT_EQ(l.told[i].event.seHandle, expected[i].handle) << i;
    EXPECT_EQ(l.told[i].event.frame, expected[i].frame) << i;
  }
  const int64_t end = expected[3].frame;
  EXPECT_GT(Peak(Frames(l.timeline(), end - 48, end)), 0.0);
  EXPECT_EQ(Peak(Frames(l.timeline(), end, end + kRate / 10)), 0.0);
}

// More events than the queue holds, none polled meanwhile: those that fit,
// then one DROPPED with the count of the rest where the last of them is
// heard, then the events after as usual. Under the write-ahead output every
// batch and a few changes more mix again what holds the ends: the count is
// of the events lost, not of the times they were made again.
TEST_P(EventsTest, AFullQueueCountsWhatItDropped) {
  const std::string se = ToneFile(dir_, "tick.ogg", kRate, 2, 0.01, {1000.0}, {0.01f});
  Listener l(GetParam());
  rvz::Mixer& e = l.engine();
  std::string error;
  ASSERT_TRUE(rvz::SePoolInit(e, 256, error)) << error;
  const auto batch = [&](int n) {
    return l.Change([&] {
      for (int i = 0; i < n; ++i) EXPECT_GT(rvz::SePoolPlay(e, se, 1.0f, error), 0) << error;
    });
  };
  l.polling = false;
  const int64_t first = batch(200);
  l.Hear(kRate / 50);
  const int64_t second = batch(100);
  l.Hear(kRate / 50);
  const int64_t third = batch(10);
  for (int i = 0; i < 3; ++i) {
    l.Change([&] { rvz::SePoolStop(e, INT32_MAX); });  // no such sound: the same mix again
    l.Hear(kRate / 200);
  }
  l.Hear(kRate / 2);
  l.Poll();
  l.polling = true;
  const int64_t after = batch(1);
  l.Hear(kRate / 5);
  ASSERT_EQ(l.told.size(), 258u);
  const int64_t length = static_cast<int64_t>(StraightDecode(se).size() / 2);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(l.told[i].event.type, MixEventType::kSeEnded) << i;
    EXPECT_EQ(l.told[i].event.frame, (i < 200 ? first : second) + length) << i;
  }
  EXPECT_EQ(l.told[256].event.type, MixEventType::kDropped);
  EXPECT_EQ(l.told[256].event.count, 54);
  EXPECT_EQ(l.told[256].event.frame, third + length);
  EXPECT_EQ(l.told[257].event.type, MixEventType::kSeEnded);
  EXPECT_EQ(l.told[257].event.frame, after + length);
}

// Under the write-ahead output: a loop's seam mixed but not heard yet. Left
// as it is, it is told LOOPED; turned off before it is heard, the mix is
// made again and the listener hears the end: ENDED, and no LOOPED.
TEST(EventsWriteAheadTest, ALoopTurnedOffBeforeItsSeamIsHeardIsToldAsTheEnd) {
  TempDir dir;
  const std::string path = ToneFile(dir, "loop.ogg", kRate, 2, 0.5, {440.0}, {0.5f});
  const auto length = static_cast<int64_t>(StraightDecode(path).size() / 2);
  for (const bool turnOff : {false, true}) {
    SCOPED_TRACE(turnOff ? "turned off" : "left on");
    Listener l(true);
    rvz::BgmVoice* p = l.Load(path);
    rvz::PlayerSetLoop(*p, true);
    l.Change([&] { rvz::PlayerPlay(*p); });
    l.Hear(length - kRate / 20);  // the seam 50 ms on, mixed already
    ASSERT_TRUE(l.told.empty());
    if (turnOff) l.Change([&] { rvz::PlayerSetLoop(*p, false); });
    l.Hear(kRate / 5);
    ASSERT_EQ(l.told.size(), 1u);
    ExpectToldWhenHeard(l.told);
    EXPECT_EQ(l.told[0].event.type, turnOff ? MixEventType::kBgmEnded : MixEventType::kBgmLooped);
    EXPECT_EQ(l.told[0].event.frame, length);
    const double after = Peak(Frames(l.timeline(), length, length + kRate / 10));
    if (turnOff) {
      EXPECT_EQ(after, 0.0);
    } else {
      EXPECT_GT(after, 0.3);
    }
  }
}

}  // namespace
}  // namespace rvz_test
