// Audio output backends. Each one pulls the mix through RenderMix at its
// own pace; the engine never knows which one runs.
#pragma once

#include <string>

namespace rvz {

struct Engine;

struct OutputDevice {
  int mixRate = 0;        // chosen by the backend at open
  void* state = nullptr;  // the backend's own
};

struct OutputBackend {
  const char* name;
  // Chooses the mix rate (device->mixRate) without starting anything;
  // false with `error` when there is no usable output.
  bool (*open)(OutputDevice* device, std::string& error);
  // Starts pulling frames from `engine` (whose mixRate is device->mixRate).
  void (*start)(OutputDevice* device, Engine* engine);
  // Stops pulling and releases the device; RenderMix is not called after.
  void (*close)(OutputDevice* device);
};

// The sound card through SDL2 (SDL_AUDIODRIVER picks the driver).
extern const OutputBackend kSdlOutput;
// No device at all: nothing pulls; the caller renders with RenderMix.
extern const OutputBackend kNullOutput;

}  // namespace rvz
