// The exports that steer SE voices and the master volumes: argument checks
// and error texts around the engine's SE pool (engine.h). Each holds
// g_apiLock throughout, as every export does.
#include "api_state.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "engine.h"
#include "ravozezuz/wide_path.h"

namespace {

using namespace rvz_api;

// Runs `steer` on the engine once the library is ready; 0 with the error
// left when it fails.
template <typename F>
int32_t Steer(const char* function, F steer) {
  std::lock_guard apiLock(g_apiLock);
  if (!ReadyLibrary(function)) return 0;
  std::string error;
  if (!steer(*g_library->mixer, error)) {
    Fail(function, error);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t VorbisSePool_PlayEx(const wchar_t* path, const VorbisSePlayOptions* options) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisSePool_PlayEx", "the library is not initialised");
    return -1;
  }
  if (!path) {
    Fail("VorbisSePool_PlayEx", "no path given");
    return -1;
  }
  return PlaySe("VorbisSePool_PlayEx", rvz::SeFileSource(widepath::BytesFromWidePath(path)), SeOptions(options));
}

int32_t VorbisSePool_SetVolume(int32_t seHandle, float volume) {
  return Steer("VorbisSePool_SetVolume",
               [&](rvz::Mixer& e, std::string& error) { return rvz::SePoolSetVolume(e, seHandle, volume, error); });
}

int32_t VorbisSePool_SetPan(int32_t seHandle, float pan) {
  return Steer("VorbisSePool_SetPan",
               [&](rvz::Mixer& e, std::string& error) { return rvz::SePoolSetPan(e, seHandle, pan, error); });
}

int32_t VorbisSePool_SetPitch(int32_t seHandle, float pitch) {
  return Steer("VorbisSePool_SetPitch",
               [&](rvz::Mixer& e, std::string& error) { return rvz::SePoolSetPitch(e, seHandle, pitch, error); });
}

int32_t VorbisSePool_StopFade(int32_t seHandle, int32_t durationMs) {
  return Steer("VorbisSePool_StopFade", [&](rvz::Mixer& e, std::string& error) {
    return rvz::SePoolStopFade(e, seHandle, durationMs, error);
  });
}

int32_t VorbisSePool_SetMasterVolume(float volume) {
  return Steer("VorbisSePool_SetMasterVolume", [&](rvz::Mixer& e, std::string&) {
    rvz::SePoolSetMasterVolume(e, volume);
    return true;
  });
}

int32_t Vorbis_SetBgmMasterVolume(float volume) {
  return Steer("Vorbis_SetBgmMasterVolume", [&](rvz::Mixer& e, std::string&) {
    rvz::SetBgmMasterVolume(e, volume);
    return true;
  });
}

}  // extern "C"
