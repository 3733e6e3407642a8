// The render thread of an event-driven sound device whose endpoint can go
// away. It follows the system's default endpoint: when that changes or is
// lost it reopens the new default, and while there is none it keeps the mix
// moving at real time (paced_render.h: positions and fades go on) and tries
// again every half second.
#pragma once

#include <cstdint>
#include <string>

namespace rvz {

struct Mixer;

// One endpoint session as the loop drives it, all on the loop's thread. The
// real one is WASAPI's (wasapi_endpoint.cpp); tests put in their own.
struct EndpointOps {
  void* context;
  // Around everything else, on the loop's thread (COM's apartment, say).
  void (*threadBegin)(void* context);
  void (*threadEnd)(void* context);
  // Opens the current default endpoint for interleaved float stereo, not
  // yet running. `rate` 0 takes the endpoint's own mix rate (returned in
  // *openedRate); another rate is converted by the endpoint.
  bool (*open)(void* context, int rate, int* openedRate, std::string& error);
  bool (*start)(void* context);
  // Waits up to timeoutMs for room in the endpoint's buffer: the frames that
  // can be written now (0 on timeout), -1 when the endpoint is lost.
  int (*waitForRoom)(void* context, int timeoutMs);
  // The buffer for `frames` frames, then handing it over; null or false
  // when the endpoint is lost.
  float* (*acquire)(void* context, int frames);
  bool (*release)(void* context, int frames);
  // Frames handed over and not yet heard, right after a release.
  int64_t (*delay)(void* context);
  void (*close)(void* context);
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
// Stops the thread and closes the endpoint; the mix is not pulled after.
void CloseDeviceLoop(DeviceLoop* loop);

}  // namespace rvz
