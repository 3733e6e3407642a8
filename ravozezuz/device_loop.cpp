#include "device_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
#include "mixer.h"

namespace rvz {

namespace {

using Clock = std::chrono::steady_clock;

// How often a missing endpoint is looked for again.
constexpr auto kRetryEvery = std::chrono::milliseconds(500);
// While there is no endpoint the mix is pulled in steps this long.
constexpr auto kIdleStep = std::chrono::milliseconds(10);
// A wait for room never takes longer, so a change is seen soon.
constexpr int kWaitMs = 50;

}  // namespace

struct DeviceLoop {
  EndpointOps ops{};
  int mixRate = 0;
  std::thread thread;
  std::atomic<bool> defaultChanged{false};

  std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  bool opened = false;    // the first open is done (ok or not)
  bool openOk = false;
  std::string openError;
  Engine* engine = nullptr;  // set once by StartDeviceLoop
  bool quit = false;
};

namespace {

// Pulls the mix at real time with nowhere to send it.
struct IdleClock {
  Clock::time_point since;
  int64_t pulled = 0;
};

void PullIdle(DeviceLoop& d, IdleClock& idle, std::vector<float>& scratch) {
  const auto elapsed = std::chrono::duration<double>(Clock::now() - idle.since).count();
  int64_t due = static_cast<int64_t>(elapsed * d.mixRate) - idle.pulled;
  while (due > 0) {
    const int n = static_cast<int>(std::min<int64_t>(due, static_cast<int64_t>(scratch.size() / 2)));
    RenderMix(*d.engine, scratch.data(), n);
    idle.pulled += n;
    due -= n;
  }
}

bool Quitting(DeviceLoop& d) {
  std::lock_guard lock(d.mutex);
  return d.quit;
}

// Feeds the open endpoint until it is lost, changed or the loop quits.
// Returns false when the endpoint is lost or changed.
bool Feed(DeviceLoop& d) {
  const EndpointOps& o = d.ops;
  if (!o.start(o.context)) return false;
  while (!Quitting(d)) {
    if (d.defaultChanged.exchange(false)) return false;
    const int room = o.waitForRoom(o.context, kWaitMs);
    if (room < 0) return false;
    if (room == 0) continue;
    float* buffer = o.acquire(o.context, room);
    if (!buffer) return false;
    RenderMix(*d.engine, buffer, room);
    if (!o.release(o.context, room)) return false;
  }
  return true;
}

void Run(DeviceLoop& d) {
  const EndpointOps& o = d.ops;
  o.threadBegin(o.context);
  int rate = 0;
  std::string error;
  const bool ok = o.open(o.context, 0, &rate, error);
  {
    std::unique_lock lock(d.mutex);
    d.opened = true;
    d.openOk = ok;
    d.openError = error;
    d.mixRate = rate;
    d.wake.notify_all();
    if (ok) d.wake.wait(lock, [&] { return d.quit || d.engine; });
  }
  if (!ok) {
    o.threadEnd(o.context);
    return;
  }

  bool open = true;
  IdleClock idle;
  Clock::time_point nextTry{};
  std::vector<float> scratch(2 * 1024);
  while (!Quitting(d)) {
    if (open) {
      if (Feed(d)) break;  // quitting
      o.close(o.context);
      open = false;
      idle = {Clock::now(), 0};
      nextTry = Clock::now();
    }
    // Up to now first, however long the last sleep took.
    PullIdle(d, idle, scratch);
    if (Clock::now() >= nextTry) {
      // The engine's rate stays: the new endpoint converts when its own
      // differs.
      d.defaultChanged.store(false);
      int opened = 0;
      open = o.open(o.context, d.mixRate, &opened, error);
      if (open) continue;
      nextTry = Clock::now() + kRetryEvery;
    }
    std::this_thread::sleep_for(kIdleStep);
  }
  if (open) o.close(o.context);
  o.threadEnd(o.context);
}

}  // namespace

DeviceLoop* OpenDeviceLoop(const EndpointOps& ops, int* mixRate, std::string& error) {
  auto* d = new DeviceLoop;
  d->ops = ops;
  d->thread = std::thread(Run, std::ref(*d));
  bool ok = false;
  {
    std::unique_lock lock(d->mutex);
    d->wake.wait(lock, [&] { return d->opened; });
    ok = d->openOk;
    error = d->openError;
    *mixRate = d->mixRate;
  }
  if (!ok) {
    d->thread.join();
    delete d;
    return nullptr;
  }
  return d;
}

void StartDeviceLoop(DeviceLoop* loop, Engine* engine) {
  std::lock_guard lock(loop->mutex);
  loop->engine = engine;
  loop->wake.notify_all();
}

void NotifyDefaultChanged(DeviceLoop* loop) { loop->defaultChanged.store(true); }

void CloseDeviceLoop(DeviceLoop* loop) {
  {
    std::lock_guard lock(loop->mutex);
    loop->quit = true;
    loop->wake.notify_all();
  }
  loop->thread.join();
  delete loop;
}

}  // namespace rvz
