// The render thread of an event-driven sound device whose endpoint can go
// away. It follows the system's default endpoint: when that changes or is
// lost it reopens the new default, and while there is none it keeps the mix
// moving at real time (paced_render.h: positions and fades go on) and tries
// again every half second.
//
// It keeps only part of the endpoint's buffer filled, since every change in
// the mix waits behind what is already there: two of the endpoint's periods
// at first (at least 10 ms), 10 ms more after each underrun, up to 100 ms.
// An underrun is the endpoint found empty when it signals, or a signal
// coming later than what was queued at the one before lasts. When the fill
// outgrows the endpoint's buffer the endpoint is opened again with a larger
// one.
#pragma once

#include <cstdint>
#include <string>

namespace rvz {

struct Mixer;

// What an endpoint opened with.
struct EndpointShape {
  int rate = 0;          // of the stream, frames per second
  int bufferFrames = 0;  // the whole buffer the endpoint holds
  int periodFrames = 0;  // how much it takes between two signals
  bool lowLatency = false;  // a period below the system's usual one
};

// The fill the loop keeps and why, for reports.
struct DeviceBufferState {
  int rate = 0;
  int fillFrames = 0;  // 0 before the first open
  int periodFrames = 0;
  int bufferFrames = 0;
  bool lowLatency = false;
  int underruns = 0;  // times the endpoint was found empty
};

// One endpoint session as the loop drives it, all on the loop's thread. The
// real one is WASAPI's (output_wasapi.cpp); tests put in their own.
struct EndpointOps {
  void* context;
  // Around everything else, on the loop's thread (COM's apartment, say).
  void (*threadBegin)(void* context);
  void (*threadEnd)(void* context);
  // Opens the current default endpoint for interleaved float stereo, not
  // yet running, with a buffer of at least `minBufferFrames` where it can
  // (0: the smallest period it offers). `rate` 0 takes the endpoint's own
  // mix rate; another rate is converted by the endpoint. Fills *shape.
  bool (*open)(void* context, int rate, int minBufferFrames, EndpointShape* shape, std::string& error);
  bool (*start)(void* context);
  // Waits up to timeoutMs for the endpoint's signal and returns the frames
  // that can be written now (the buffer less what is queued), -1 when the
  // endpoint is lost.
  int (*waitForRoom)(void* context, int timeoutMs);
  // The buffer for `frames` frames, then handing it over; null or false
  // when the endpoint is lost.
  float* (*acquire)(void* context, int frames);
  bool (*release)(void* context, int frames);
  // Frames handed over and not yet heard, right after a release.
  int64_t (*delay)(void* context);
  void (*close)(void* context);
  // Told after each open and each underrun (once the endpoint is filled
  // again), with the fill from then on; may be null.
  void (*bufferChanged)(void* context, const DeviceBufferState& state);
  // The time in nanoseconds, read after each signal; null: the steady
  // clock. Tests script it.
  int64_t (*nowNs)(void* context);
};

struct DeviceLoop;

// Opens the default endpoint on the loop's own thread and returns the loop
// with the mix rate chosen (the endpoint's), or null with the reason.
DeviceLoop* OpenDeviceLoop(const EndpointOps& ops, int* mixRate, std::string& error);
// Starts pulling the mix of `mixer` (whose rate is the one chosen).
void StartDeviceLoop(DeviceLoop* loop, Mixer* mixer);
// The default endpoint changed: the loop reopens it at its next turn. Safe
// from any thread.
void NotifyDefaultChanged(DeviceLoop* loop);
// The fill in use now. Safe from any thread while the loop is open.
DeviceBufferState DeviceLoopBuffer(const DeviceLoop* loop);
// "buffer 20 ms (period 10 ms)": the fill in use.
std::string DescribeDeviceBuffer(const DeviceBufferState& state);
// Stops the thread and closes the endpoint; the mix is not pulled after.
void CloseDeviceLoop(DeviceLoop* loop);

}  // namespace rvz
