#include <SDL.h>

#include "mixer.h"
#include "output.h"

namespace rvz {

namespace {

constexpr int kFallbackRate = 48000;

struct SdlState {
  SDL_AudioDeviceID id = 0;
  Engine* engine = nullptr;
};

void Callback(void* user, Uint8* stream, int len) {
  auto* s = static_cast<SdlState*>(user);
  const int frames = len / static_cast<int>(2 * sizeof(float));
  RenderMix(*s->engine, reinterpret_cast<float*>(stream), frames);
}

// A power of two near 20 ms of audio at `rate`: half of that doubled the
// player's CPU in SDL's pulseaudio output for 10 ms less latency.
Uint16 BufferFrames(int rate) {
  Uint16 frames = 256;
  while (frames < 4096 && frames * 50 < rate) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

std::string DriverName() {
  const char* d = SDL_GetCurrentAudioDriver();
  return d ? d : "none";
}

bool SdlOpen(OutputDevice* device, std::string& error) {
  // SDL's audio brings up its event loop, which would catch SIGINT and
  // SIGTERM for its quit event: the host program would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio driver could be started (") + SDL_GetError() + ")";
    return false;
  }
  int rate = kFallbackRate;
  SDL_AudioSpec info{};
  if (SDL_GetDefaultAudioInfo(nullptr, &info, 0) == 0 && info.freq > 0) rate = info.freq;

  auto* s = new SdlState;
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = BufferFrames(rate);
  want.callback = Callback;
  want.userdata = s;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts for the device when it must.
  s->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (s->id == 0) {
    error = "cannot open the audio device (SDL driver \"" + DriverName() + "\": " + SDL_GetError() + ")";
    delete s;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  device->mixRate = rate;
  device->state = s;
  return true;
}

void SdlStart(OutputDevice* device, Engine* engine) {
  auto* s = static_cast<SdlState*>(device->state);
  s->engine = engine;
  SDL_PauseAudioDevice(s->id, 0);
}

void SdlClose(OutputDevice* device) {
  auto* s = static_cast<SdlState*>(device->state);
  if (!s) return;
  SDL_CloseAudioDevice(s->id);  // waits for a running callback to return
  delete s;
  device->state = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

const OutputBackend kSdlOutput = {"sdl", SdlOpen, SdlStart, SdlClose};

}  // namespace rvz
