// The device loop behind an endpoint that goes away or is replaced, and
// the fill it keeps in the endpoint's buffer: what reaches each endpoint is
// the mix, the mix moves on in between, and the fill grows only after the
// endpoint has run dry. Wine cannot unplug or switch endpoints nor starve a
// stream on cue, so a scripted endpoint stands in: each signal it has
// played one period of what was queued, or (scripted) all of it, and its
// clock has moved on a period, or (scripted) more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "output/device_loop.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"

namespace rvz_test {
namespace {

using namespace std::chrono_literals;

int Ms(int ms, int rate) { return ms * rate / 1000; }

// Endpoints in the order opens reach them. Each one opens or fails and,
// when given a lifetime, is lost after taking that many frames.
struct FakeEndpoint {
  struct Script {
    bool opens = true;
    int rate = 44100;
    size_t framesBeforeLost = SIZE_MAX;
    int bufferMs = 100;        // at least; more when more is asked for
    bool bufferFixed = false;  // bufferMs whatever is asked for
    int periodMs = 10;
    bool lowLatency = false;
    std::set<int> dryAt = {};  // signals (from 0) found empty: the thread came late
    // Signals (from 0) that come this many ms later than a period after the
    // one before, with still only a period taken (as Wine reckons).
    std::map<int, int> lateAt = {};
  };
  struct Session {
    int askedFrames = 0;  // the buffer the loop asked for
    int bufferFrames = 0, periodFrames = 0;
    std::vector<float> frames;  // interleaved stereo, as taken
    std::vector<int> fills;     // frames queued after each handing over
    int queued = 0, signals = 0;
    int64_t nowNs = 0;  // the endpoint's clock
    bool overfilled = false;  // more asked for than there was room
    bool closed = false;
  };

  std::vector<Script> script;
  std::mutex mutex;                 // the loop's thread writes, the test reads
  std::vector<int> requestedRates;  // one per open, failed ones included
  std::vector<Session> sessions;    // one per open that succeeded
  int threadBegins = 0, threadEnds = 0;
  std::vector<rvz::DeviceBufferState> reports;  // bufferChanged
  std::vector<float> buffer;

  const Script& Current() {
    static const Script kAfterScript{};
    const size_t open = requestedRates.size() - 1;
    return open < script.size() ? script[open] : kAfterScript;
  }
  size_t FramesIn(size_t session) {
    std::lock_guard lock(mutex);
    return session < sessions.size() ? sessions[session].frames.size() / 2 : 0;
  }
  int SignalsIn(size_t session) {
    std::lock_guard lock(mutex);
    return session < sessions.size() ? sessions[session].signals : 0;
  }
  std::vector<float> Left(size_t session) {
    std::lock_guard lock(mutex);
    return Channel(sessions.at(session).frames, 0);
  }
};

FakeEndpoint& Of(void* c) { return *static_cast<FakeEndpoint*>(c); }

rvz::EndpointOps OpsFor(FakeEndpoint& fake) {
  rvz::EndpointOps ops{};
  ops.context = &fake;
  ops.threadBegin = [](void* c) { ++Of(c).threadBegins; };
  ops.threadEnd = [](void* c) { ++Of(c).threadEnds; };
  ops.open = [](void* c, int rate, int minBufferFrames, rvz::EndpointShape* shape, std::string& error) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.requestedRates.push_back(rate);
    const FakeEndpoint::Script& s = f.Current();
    if (!s.opens) {
      error = "no endpoint";
      return false;
    }
    shape->rate = rate ? rate : s.rate;
    shape->bufferFrames = Ms(s.bufferMs, shape->rate);
    if (!s.bufferFixed) shape->bufferFrames = std::max(shape->bufferFrames, minBufferFrames);
    shape->periodFrames = Ms(s.periodMs, shape->rate);
    shape->lowLatency = s.lowLatency;
    FakeEndpoint::Session& session = f.sessions.emplace_back();
    session.askedFrames = minBufferFrames;
    session.bufferFrames = shape->bufferFrames;
    session.periodFrames = shape->periodFrames;
    return true;
  };
  ops.start = [](void*) { return true; };
  ops.waitForRoom = [](void* c, int) {
    std::this_thread::sleep_for(2ms);
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    FakeEndpoint::Session& s = f.sessions.back();
    if (s.frames.size() / 2 >= f.Current().framesBeforeLost) return -1;
    const auto late = f.Current().lateAt.find(s.signals);
    s.nowNs += (int64_t{f.Current().periodMs} + (late != f.Current().lateAt.end() ? late->second : 0)) * 1000000;
    const bool dry = f.Current().dryAt.count(s.signals++) > 0;
    s.queued = dry ? 0 : std::max(s.queued - s.periodFrames, 0);
    return s.bufferFrames - s.queued;
  };
  ops.acquire = [](void* c, int frames) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    FakeEndpoint::Session& s = f.sessions.back();
    if (frames > s.bufferFrames - s.queued) s.overfilled = true;
    f.buffer.assign(static_cast<size_t>(frames) * 2, 0.0f);
    return f.buffer.data();
  };
  ops.release = [](void* c, int frames) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    FakeEndpoint::Session& s = f.sessions.back();
    s.frames.insert(s.frames.end(), f.buffer.begin(), f.buffer.begin() + 2 * frames);
    s.queued += frames;
    s.fills.push_back(s.queued);
    return true;
  };
  ops.delay = [](void* c) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    return int64_t{f.sessions.back().queued};
  };
  ops.close = [](void* c) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.sessions.back().closed = true;
  };
  ops.nowNs = [](void* c) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    return f.sessions.back().nowNs;
  };
  ops.bufferChanged = [](void* c, const rvz::DeviceBufferState& state) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.reports.push_back(state);
  };
  return ops;
}

// Waits (up to 10 s) until the session has taken `frames` frames.
bool WaitForFrames(FakeEndpoint& fake, size_t session, size_t frames) {
  for (int i = 0; i < 1000 && fake.FramesIn(session) < frames; ++i) std::this_thread::sleep_for(10ms);
  return fake.FramesIn(session) >= frames;
}

// Waits (up to 10 s) until the session has signalled `signals` times.
bool WaitForSignals(FakeEndpoint& fake, size_t session, int signals) {
  for (int i = 0; i < 1000 && fake.SignalsIn(session) < signals; ++i) std::this_thread::sleep_for(10ms);
  return fake.SignalsIn(session) >= signals;
}

// The distinct fills a session was kept at, in order.
std::vector<int> FillSteps(const FakeEndpoint::Session& s) {
  std::vector<int> steps;
  for (int fill : s.fills) {
    if (steps.empty() || steps.back() != fill) steps.push_back(fill);
  }
  return steps;
}

class DeviceLoopTest : public ::testing::Test {
 protected:
  // Opens the loop on the fake and plays a 440 Hz tone at the rate it chose.
  void Start() {
    std::string error;
    loop_ = rvz::OpenDeviceLoop(OpsFor(fake), &rate_, error);
    ASSERT_NE(loop_, nullptr) << error;
    rig_ = std::make_unique<Rig>(rate_);
    rig_->Load(ToneFile(dir_, "tone.ogg", 44100, 2, 20.0, {440.0}, {0.5f}));
    rvz::PlayerPlay(*rig_->player);
    rvz::StartDeviceLoop(loop_, rig_->engine.get());
  }
  void TearDown() override {
    if (loop_) rvz::CloseDeviceLoop(loop_);
  }

  FakeEndpoint fake;  // outlives the loop
  TempDir dir_;
  rvz::DeviceLoop* loop_ = nullptr;
  int rate_ = 0;
  std::unique_ptr<Rig> rig_;
};

TEST_F(DeviceLoopTest, ALostEndpointIsReopenedAndTheMixMovesOnMeanwhile) {
  // Lost after 0.2 s; then no endpoint at the first try; then another one
  // whose own rate differs from the mix.
  fake.script = {{true, 44100, 8820}, {false}, {true, 48000}};
  Start();
  ASSERT_TRUE(WaitForFrames(fake, 1, 8820));
  rvz::CloseDeviceLoop(loop_);
  loop_ = nullptr;

  // The first open takes the endpoint's rate; the later ones keep the mix's.
  EXPECT_EQ(rate_, 44100);
  EXPECT_EQ(fake.requestedRates, (std::vector<int>{0, 44100, 44100}));
  ASSERT_EQ(fake.sessions.size(), 2u);
  EXPECT_TRUE(fake.sessions[0].closed);
  EXPECT_TRUE(fake.sessions[1].closed);
  EXPECT_EQ(fake.threadBegins, 1);
  EXPECT_EQ(fake.threadEnds, 1);
  // Both endpoints got the tone.
  for (size_t s : {0u, 1u}) {
    SCOPED_TRACE(s);
    const std::vector<float> left = fake.Left(s);
    EXPECT_GT(Peak(left), 0.3);
    EXPECT_NEAR(EstimateFrequency(left, rate_), 440.0, 2.0);
  }
  // Between them the loop waited for its next try (half a second) with the
  // mix going on at real time: the tone played further than the endpoints
  // took.
  const double takenMs = (fake.FramesIn(0) + fake.FramesIn(1)) * 1000.0 / rate_;
  EXPECT_GT(rvz::PlayerPositionMs(*rig_->player), takenMs + 400.0);
}

TEST_F(DeviceLoopTest, ANewDefaultEndpointTakesOverFromTheOldOneWithTheFillGrownSoFar) {
  // The first endpoint is found empty once: its fill grows from 20 to 30 ms.
  FakeEndpoint::Script first{.rate = 48000};
  first.dryAt = {20};
  fake.script = {first, {.rate = 44100}};
  Start();
  ASSERT_TRUE(WaitForSignals(fake, 0, 40));
  rvz::NotifyDefaultChanged(loop_);
  ASSERT_TRUE(WaitForFrames(fake, 1, 4800));

  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.requestedRates, (std::vector<int>{0, 48000}));
  EXPECT_TRUE(fake.sessions[0].closed);
  EXPECT_FALSE(fake.sessions[1].closed);
  // The new endpoint is asked for room for the grown fill and kept at it.
  EXPECT_EQ(FillSteps(fake.sessions[0]), (std::vector<int>{960, 1440}));
  EXPECT_EQ(fake.sessions[1].askedFrames, 1440);
  EXPECT_EQ(FillSteps(fake.sessions[1]), (std::vector<int>{1440}));
  // No gap at the switch: the new endpoint goes on where the old one stopped.
  std::vector<float> joined = Channel(fake.sessions[0].frames, 0);
  const std::vector<float> second = Channel(fake.sessions[1].frames, 0);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_LT(MaxStep(joined), 0.1);
}

TEST_F(DeviceLoopTest, NoEndpointAtAllFailsTheOpenWithItsReason) {
  fake.script = {{false}};
  std::string error;
  int rate = 0;
  EXPECT_EQ(rvz::OpenDeviceLoop(OpsFor(fake), &rate, error), nullptr);
  EXPECT_EQ(error, "no endpoint");
  EXPECT_EQ(fake.threadBegins, 1);
  EXPECT_EQ(fake.threadEnds, 1);
}

TEST_F(DeviceLoopTest, ClosingWhileNoEndpointIsThereReturns) {
  fake.script = {{true, 44100, 2048}, {false}, {false}, {false}, {false}};
  Start();
  ASSERT_TRUE(WaitForFrames(fake, 0, 2048));
  std::this_thread::sleep_for(100ms);
  rvz::CloseDeviceLoop(loop_);
  loop_ = nullptr;
  EXPECT_EQ(fake.sessions.size(), 1u);
  EXPECT_EQ(fake.threadEnds, 1);
}

TEST_F(DeviceLoopTest, TheFirstFillIsTwoPeriodsAtLeast10MsAndAtMostTheBuffer) {
  const struct {
    int periodMs, bufferMs;
    bool lowLatency;
    int fillMs;
    const char* report;
  } cases[] = {
      {10, 100, false, 20, "buffer 20 ms (period 10 ms)"},
      {3, 100, true, 10, "buffer 10 ms (low-latency period 3 ms)"},
      {10, 15, false, 15, "buffer 15 ms (period 10 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.periodMs);
    FakeEndpoint endpoint;
    endpoint.script = {{.bufferMs = c.bufferMs, .bufferFixed = true, .periodMs = c.periodMs, .lowLatency = c.lowLatency}};
    std::string error;
    int rate = 0;
    rvz::DeviceLoop* loop = rvz::OpenDeviceLoop(OpsFor(endpoint), &rate, error);
    ASSERT_NE(loop, nullptr) << error;
    Rig rig(rate);
    rvz::StartDeviceLoop(loop, rig.engine.get());
    ASSERT_TRUE(WaitForSignals(endpoint, 0, 20));
    const rvz::DeviceBufferState state = rvz::DeviceLoopBuffer(loop);
    rvz::CloseDeviceLoop(loop);
    EXPECT_EQ(FillSteps(endpoint.sessions[0]), (std::vector<int>{Ms(c.fillMs, rate)}));
    EXPECT_FALSE(endpoint.sessions[0].overfilled);
    EXPECT_EQ(state.underruns, 0);
    EXPECT_EQ(rvz::DescribeDeviceBuffer(state), c.report);
  }
}

TEST_F(DeviceLoopTest, TheFillGrowsByAStepAfterEachUnderrunUpTo100Ms) {
  // Empty at signal 40 and the two after it (one stretch: one step), then
  // every 20 signals: 20 ms, then 30, 40, ... 100 and no further.
  FakeEndpoint::Script script;
  script.dryAt = {40, 41, 42};
  for (int at = 60; at <= 260; at += 20) script.dryAt.insert(at);
  fake.script = {script};
  Start();
  ASSERT_TRUE(WaitForSignals(fake, 0, 280));
  const rvz::DeviceBufferState state = rvz::DeviceLoopBuffer(loop_);
  rvz::CloseDeviceLoop(loop_);
  loop_ = nullptr;

  std::vector<int> steps;
  for (int ms = 20; ms <= 100; ms += 10) steps.push_back(Ms(ms, rate_));
  ASSERT_EQ(fake.sessions.size(), 1u);
  const FakeEndpoint::Session& s = fake.sessions[0];
  EXPECT_EQ(FillSteps(s), steps);
  EXPECT_FALSE(s.overfilled);
  // Nothing grew it but the empty signals: the 20 ms held for the first 40
  // (the first found it empty too, before anything was queued: no underrun).
  EXPECT_EQ(std::count(s.fills.begin(), s.fills.end(), Ms(20, rate_)), 40);
  EXPECT_EQ(state.underruns, 12);
  EXPECT_EQ(rvz::DescribeDeviceBuffer(state), "buffer 100 ms (period 10 ms)");
  // The open and each underrun were reported as they happened.
  std::vector<int> reported;
  for (const rvz::DeviceBufferState& r : fake.reports) reported.push_back(r.fillFrames);
  std::vector<int> expected = steps;
  expected.insert(expected.end(), 4, Ms(100, rate_));  // underruns at the top
  EXPECT_EQ(reported, expected);
  // What the endpoint took is the tone with nothing skipped or repeated.
  const std::vector<float> left = fake.Left(0);
  EXPECT_LT(MaxStep(left), 0.1);
  EXPECT_NEAR(EstimateFrequency(left, rate_), 440.0, 2.0);
}

TEST_F(DeviceLoopTest, ASignalLaterThanWhatWasQueuedLastsIsAnUnderrunToo) {
  // 20 ms queued: a signal 15 ms after the one before is in time, 25 ms is
  // not; at 30 ms queued, 25 ms is in time again and 35 ms is not.
  FakeEndpoint::Script script;
  script.lateAt = {{30, 5}, {50, 15}, {70, 15}, {90, 25}};
  fake.script = {script};
  Start();
  ASSERT_TRUE(WaitForSignals(fake, 0, 110));
  const rvz::DeviceBufferState state = rvz::DeviceLoopBuffer(loop_);
  rvz::CloseDeviceLoop(loop_);
  loop_ = nullptr;

  const FakeEndpoint::Session& s = fake.sessions[0];
  EXPECT_EQ(FillSteps(s), (std::vector<int>{Ms(20, rate_), Ms(30, rate_), Ms(40, rate_)}));
  EXPECT_EQ(std::count(s.fills.begin(), s.fills.end(), Ms(20, rate_)), 50);
  EXPECT_EQ(state.underruns, 2);
}

TEST_F(DeviceLoopTest, AFillTheBufferCannotHoldOpensTheEndpointAgainWithALargerOne) {
  // 30 ms of buffer: the second underrun wants 40 ms, so the endpoint is
  // opened again asking for that; the next one has no more than 30 either,
  // so the fill stays at 30 ms from then on, with no further reopening.
  FakeEndpoint::Script small{.bufferMs = 30, .bufferFixed = true};
  small.dryAt = {20, 40};
  FakeEndpoint::Script stillSmall{.bufferMs = 30, .bufferFixed = true};
  stillSmall.dryAt = {20, 40};
  fake.script = {small, stillSmall};
  Start();
  ASSERT_TRUE(WaitForSignals(fake, 1, 60));
  const rvz::DeviceBufferState state = rvz::DeviceLoopBuffer(loop_);
  rvz::CloseDeviceLoop(loop_);
  loop_ = nullptr;

  ASSERT_EQ(fake.sessions.size(), 2u);
  EXPECT_EQ(fake.sessions[0].askedFrames, 0);
  EXPECT_EQ(fake.sessions[1].askedFrames, Ms(40, rate_));
  EXPECT_EQ(FillSteps(fake.sessions[0]), (std::vector<int>{Ms(20, rate_), Ms(30, rate_)}));
  EXPECT_EQ(FillSteps(fake.sessions[1]), (std::vector<int>{Ms(30, rate_)}));
  EXPECT_EQ(state.underruns, 4);
  for (const FakeEndpoint::Session& s : fake.sessions) EXPECT_FALSE(s.overfilled);
  std::vector<float> joined = Channel(fake.sessions[0].frames, 0);
  const std::vector<float> second = Channel(fake.sessions[1].frames, 0);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_LT(MaxStep(joined), 0.1);
}

}  // namespace
}  // namespace rvz_test
