#include "output/device_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mix/mixer.h"
#include "mix/output_clock.h"
#include "output/paced_render.h"

namespace rvz {

namespace {

// How often a missing endpoint is looked for again.
constexpr auto kRetryEvery = std::chrono::milliseconds(500);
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
  Mixer* mixer = nullptr;  // set once by StartDeviceLoop
  bool quit = false;
};

namespace {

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
    RenderMix(*d.mixer, buffer, room);
    if (!o.release(o.context, room)) return false;
    SetOutputDelay(d.mixer->clock, o.delay(o.context));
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
    if (ok) d.wake.wait(lock, [&] { return d.quit || d.mixer; });
  }
  if (!ok) {
    o.threadEnd(o.context);
    return;
  }

  bool open = true;
  bool paced = false;
  PacedRender fallback;  // the mix at real time while there is no endpoint
  while (!Quitting(d)) {
    if (open) {
      if (Feed(d)) break;  // quitting
      o.close(o.context);
      open = false;
      SetOutputDelay(d.mixer->clock, 0);
    }
    // The new default at once, so a switch loses nothing of the mix. The
    // mixer's rate stays: the new endpoint converts when its own differs.
    d.defaultChanged.store(false);
    int opened = 0;
    open = o.open(o.context, d.mixRate, &opened, error);
    if (open) {
      if (paced) StopPacedRender(fallback);
      paced = false;
      continue;
    }
    if (!paced) StartPacedRender(fallback, *d.mixer, d.mixRate / 100, 1.0, {});
    paced = true;
    std::unique_lock lock(d.mutex);
    d.wake.wait_for(lock, kRetryEvery, [&] { return d.quit; });
  }
  if (paced) StopPacedRender(fallback);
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

void StartDeviceLoop(DeviceLoop* loop, Mixer* mixer) {
  std::lock_guard lock(loop->mutex);
  loop->mixer = mixer;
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
