#include "output/device_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "mix/mix_events.h"
#include "mix/mixer.h"
#include "mix/output_clock.h"
#include "output/paced_render.h"

namespace rvz {

namespace {

// How often a missing endpoint is looked for again.
constexpr auto kRetryEvery = std::chrono::milliseconds(500);
// A wait for room never takes longer, so a change is seen soon.
constexpr int kWaitMs = 50;
// The fill: two periods at first (a period's worth of slack for the
// thread's wake-up), never below kLeastFillMs; each underrun adds kStepMs,
// up to kMostFillMs.
constexpr int kLeastFillMs = 10;
constexpr int kStepMs = 10;
constexpr int kMostFillMs = 100;

int MsToFrames(int ms, int rate) { return static_cast<int>(int64_t{ms} * rate / 1000); }

}  // namespace

struct DeviceLoop {
  EndpointOps ops{};
  int mixRate = 0;
  std::thread thread;
  std::atomic<bool> defaultChanged{false};

  mutable std::mutex mutex;  // guards what follows
  std::condition_variable wake;
  bool opened = false;    // the first open is done (ok or not)
  bool openOk = false;
  std::string openError;
  Mixer* mixer = nullptr;  // set once by StartDeviceLoop
  bool quit = false;
  DeviceBufferState published;

  // The loop's thread only.
  EndpointShape shape;
  int fill = 0;       // kept across reopens; 0 until the first open
  int requested = 0;  // the buffer the last open asked for
  bool untold = false;  // published and not yet told to bufferChanged
};

namespace {

bool Quitting(DeviceLoop& d) {
  std::lock_guard lock(d.mutex);
  return d.quit;
}

// The fill from now on, for DeviceLoopBuffer; told to bufferChanged at
// once or, after an underrun, once the endpoint has been filled again.
void Publish(DeviceLoop& d, bool underrun) {
  {
    std::lock_guard lock(d.mutex);
    DeviceBufferState& p = d.published;
    p.rate = d.shape.rate;
    p.fillFrames = d.fill;
    p.periodFrames = d.shape.periodFrames;
    p.bufferFrames = d.shape.bufferFrames;
    p.lowLatency = d.shape.lowLatency;
    if (underrun) ++p.underruns;
  }
  d.untold = true;
}

void Tell(DeviceLoop& d) {
  if (!d.untold) return;
  d.untold = false;
  if (d.ops.bufferChanged) d.ops.bufferChanged(d.ops.context, DeviceLoopBuffer(&d));
}

// Opens the default endpoint, asking for a buffer that holds the fill kept
// so far; the fill is at least two of its periods and at most its buffer.
bool OpenEndpoint(DeviceLoop& d, int rate, int* openedRate, std::string& error) {
  const EndpointOps& o = d.ops;
  EndpointShape shape;
  if (!o.open(o.context, rate, d.fill, &shape, error)) return false;
  d.shape = shape;
  d.requested = d.fill;
  const int least = std::max(2 * shape.periodFrames, MsToFrames(kLeastFillMs, shape.rate));
  d.fill = std::min(std::max(d.fill, least), shape.bufferFrames);
  Publish(d, false);
  Tell(d);
  *openedRate = shape.rate;
  return true;
}

// Writes `frames` frames of the mix; false when the endpoint is lost.
bool Write(DeviceLoop& d, int frames) {
  const EndpointOps& o = d.ops;
  float* buffer = o.acquire(o.context, frames);
  if (!buffer) return false;
  RenderMix(*d.mixer, buffer, frames);
  if (!o.release(o.context, frames)) return false;
  SetOutputDelay(d.mixer->clock, o.delay(o.context));
  return true;
}

// After an underrun: the fill one step larger. True when that needs a
// larger buffer than the endpoint has, which it was not asked for yet.
bool Grow(DeviceLoop& d) {
  const int rate = d.shape.rate;
  int next = std::max(d.fill, std::min(d.fill + MsToFrames(kStepMs, rate), MsToFrames(kMostFillMs, rate)));
  if (next > d.shape.bufferFrames) {
    if (d.requested < next) {
      d.fill = next;  // what the next open asks for
      std::lock_guard lock(d.mutex);
      ++d.published.underruns;
      return true;
    }
    next = d.shape.bufferFrames;  // asked for already: it has no more
  }
  d.fill = next;
  Publish(d, true);
  return false;
}

enum class FeedEnd { kQuit, kLost, kOutgrown };

// Feeds the open endpoint until it is lost, changed, outgrown or the loop
// quits.
int64_t NowNs(const DeviceLoop& d) {
  if (d.ops.nowNs) return d.ops.nowNs(d.ops.context);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FeedEnd Feed(DeviceLoop& d) {
  const EndpointOps& o = d.ops;
  // Started empty and filled at its first signal: Wine's PulseAudio
  // driver, given data before it starts, loses its timing while the server
  // has not begun to play and starves the server a second later. Empty at
  // the start is no underrun: only once it has held something.
  if (!o.start(o.context)) return FeedEnd::kLost;
  bool dry = true;
  int64_t lastNs = -1;  // the last signal, and what was queued after it
  int64_t lastQueued = 0;
  while (!Quitting(d)) {
    if (d.defaultChanged.exchange(false)) return FeedEnd::kLost;
    const int room = o.waitForRoom(o.context, kWaitMs);
    if (room < 0) return FeedEnd::kLost;
    const int64_t now = NowNs(d);
    const int queued = d.shape.bufferFrames - room;
    // An underrun: the endpoint found empty (once for each stretch of empty
    // signals), or signalling later than what it held lasts, which only
    // the clock tells where the padding is the driver's own reckoning (Wine
    // counts one period a signal whenever the signal comes).
    const bool empty = queued <= 0 && !dry;
    const bool late = lastNs >= 0 && (now - lastNs) * d.shape.rate > lastQueued * 1000000000;
    if ((empty || late) && Grow(d)) return FeedEnd::kOutgrown;
    dry = queued <= 0;
    const int frames = std::min(d.fill - queued, room);
    if (frames > 0 && !Write(d, frames)) return FeedEnd::kLost;
    lastNs = now;
    lastQueued = queued + std::max(frames, 0);
    Tell(d);
  }
  return FeedEnd::kQuit;
}

void Run(DeviceLoop& d) {
  const EndpointOps& o = d.ops;
  o.threadBegin(o.context);
  int rate = 0;
  std::string error;
  const bool ok = OpenEndpoint(d, 0, &rate, error);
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
      if (Feed(d) == FeedEnd::kQuit) break;
      o.close(o.context);
      open = false;
      SetOutputDelay(d.mixer->clock, 0);
    }
    // The new default (or the same with a larger buffer) at once, so that
    // a switch loses nothing of the mix. The mixer's rate stays: the new
    // endpoint converts when its own differs.
    d.defaultChanged.store(false);
    int opened = 0;
    open = OpenEndpoint(d, d.mixRate, &opened, error);
    if (open) {
      if (paced) StopPacedRender(fallback);
      if (std::exchange(paced, false)) RecordOutputEvent(*d.mixer, MixEventType::kOutputFound);
      continue;
    }
    if (!paced) {
      // No endpoint at all: the listener hears nothing from here.
      RecordOutputEvent(*d.mixer, MixEventType::kOutputLost);
      StartPacedRender(fallback, *d.mixer, d.mixRate / 100, 1.0, {});
    }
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

DeviceBufferState DeviceLoopBuffer(const DeviceLoop* loop) {
  std::lock_guard lock(loop->mutex);
  return loop->published;
}

std::string DescribeDeviceBuffer(const DeviceBufferState& state) {
  // Milliseconds to a tenth, the tenth left out when it is 0.
  const auto ms = [&](int frames) {
    const int64_t tenths = state.rate > 0 ? (int64_t{frames} * 10000 + state.rate / 2) / state.rate : 0;
    char text[32];
    if (tenths % 10) std::snprintf(text, sizeof text, "%lld.%lld ms", static_cast<long long>(tenths / 10),
                                   static_cast<long long>(tenths % 10));
    else std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(tenths / 10));
    return std::string(text);
  };
  std::string text = "buffer " + ms(state.fillFrames) + " (";
  if (state.lowLatency) text += "low-latency ";
  text += "period " + ms(state.periodFrames) + ")";
  return text;
}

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
