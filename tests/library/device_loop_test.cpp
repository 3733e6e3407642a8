// The device loop behind an endpoint that goes away or is replaced: what
// reaches each endpoint is the mix, and the mix moves on in between. Wine
// cannot unplug or switch endpoints, so a scripted endpoint stands in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "output/device_loop.h"
#include "library_test_support.h"
#include "mix/bgm_voice.h"

namespace rvz_test {
namespace {

using namespace std::chrono_literals;

constexpr int kPeriod = 256;  // frames the fake takes per wait

// Endpoints in the order opens reach them. Each one opens or fails and,
// when given a lifetime, is lost after taking that many frames.
struct FakeEndpoint {
  struct Script {
    bool opens = true;
    int rate = 44100;
    size_t framesBeforeLost = SIZE_MAX;
  };
  struct Session {
    std::vector<float> frames;  // interleaved stereo, as taken
    bool closed = false;
  };

  std::vector<Script> script;
  std::mutex mutex;                 // the loop's thread writes, the test reads
  std::vector<int> requestedRates;  // one per open, failed ones included
  std::vector<Session> sessions;    // one per open that succeeded
  int threadBegins = 0, threadEnds = 0;
  std::vector<float> buffer = std::vector<float>(2 * kPeriod);

  const Script& Current() {
    static const Script kAfterScript{};
    const size_t open = requestedRates.size() - 1;
    return open < script.size() ? script[open] : kAfterScript;
  }
  size_t FramesIn(size_t session) {
    std::lock_guard lock(mutex);
    return session < sessions.size() ? sessions[session].frames.size() / 2 : 0;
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
  ops.open = [](void* c, int rate, int* openedRate, std::string& error) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.requestedRates.push_back(rate);
    if (!f.Current().opens) {
      error = "no endpoint";
      return false;
    }
    *openedRate = rate ? rate : f.Current().rate;
    f.sessions.emplace_back();
    return true;
  };
  ops.start = [](void*) { return true; };
  ops.waitForRoom = [](void* c, int) {
    std::this_thread::sleep_for(2ms);
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    return f.sessions.back().frames.size() / 2 >= f.Current().framesBeforeLost ? -1 : kPeriod;
  };
  ops.acquire = [](void* c, int frames) {
    FakeEndpoint& f = Of(c);
    f.buffer.assign(static_cast<size_t>(frames) * 2, 0.0f);
    return f.buffer.data();
  };
  ops.release = [](void* c, int frames) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.sessions.back().frames.insert(f.sessions.back().frames.end(), f.buffer.begin(),
                                    f.buffer.begin() + 2 * frames);
    return true;
  };
  ops.delay = [](void*) { return int64_t{kPeriod}; };
  ops.close = [](void* c) {
    FakeEndpoint& f = Of(c);
    std::lock_guard lock(f.mutex);
    f.sessions.back().closed = true;
  };
  return ops;
}

// Waits (up to 10 s) until the session has taken `frames` frames.
bool WaitForFrames(FakeEndpoint& fake, size_t session, size_t frames) {
  for (int i = 0; i < 1000 && fake.FramesIn(session) < frames; ++i) std::this_thread::sleep_for(10ms);
  return fake.FramesIn(session) >= frames;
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

TEST_F(DeviceLoopTest, ANewDefaultEndpointTakesOverFromTheOldOne) {
  fake.script = {{true, 48000}, {true, 44100}};
  Start();
  ASSERT_TRUE(WaitForFrames(fake, 0, 4800));
  rvz::NotifyDefaultChanged(loop_);
  ASSERT_TRUE(WaitForFrames(fake, 1, 4800));

  std::lock_guard lock(fake.mutex);
  EXPECT_EQ(fake.requestedRates, (std::vector<int>{0, 48000}));
  EXPECT_TRUE(fake.sessions[0].closed);
  EXPECT_FALSE(fake.sessions[1].closed);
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

}  // namespace
}  // namespace rvz_test
