// The exports for loops and starts on the sample: a player's loop region set
// from code, the mix clock, and a Play whose first frame sounds at a given
// clock sample. Each holds g_apiLock throughout (api_state.h).
#include <cstdint>
#include <mutex>
#include <string>

#include "api_state.h"
#include "mix/bgm_voice.h"

namespace {

using namespace rvz_api;

std::string Samples(int64_t n) { return std::to_string(n); }

}  // namespace

extern "C" {

int32_t VorbisPlayer_SetLoopRegion(PlayerHandle player, int64_t startSample, int64_t endSample) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = FindLoaded(player, "VorbisPlayer_SetLoopRegion");
  if (!p) return 0;
  if (!rvz::PlayerSetLoopRegion(*p, startSample, endSample)) {
    Fail("VorbisPlayer_SetLoopRegion", "the region [" + Samples(startSample) + ", " + Samples(endSample) +
                                           ") does not lie inside the file's " +
                                           Samples(rvz::PlayerTotalSamples(*p)) + " samples (-1, -1: the tags')");
    return 0;
  }
  return 1;
}

int32_t VorbisPlayer_GetLoopRegion(PlayerHandle player, int64_t* startSample, int64_t* endSample) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = FindLoaded(player, "VorbisPlayer_GetLoopRegion");
  if (!p) return 0;
  int64_t start = 0, end = 0;
  rvz::PlayerLoopRegion(*p, start, end);
  if (startSample) *startSample = start;
  if (endSample) *endSample = end;
  return 1;
}

int64_t Vorbis_GetMixClockSamples(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!ReadyLibrary("Vorbis_GetMixClockSamples")) return -1;
  const rvz::Mixer& mixer = *g_library->mixer;
  return rvz::HeardFrameNow(mixer.clock, mixer.mixRate);
}

int32_t Vorbis_GetMixRate(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!ReadyLibrary("Vorbis_GetMixRate")) return 0;
  return g_library->mixer->mixRate;
}

int32_t VorbisPlayer_PlayAtClockSample(PlayerHandle player, int64_t clockSample) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = FindLoaded(player, "VorbisPlayer_PlayAtClockSample");
  if (!p) return 0;
  rvz::PlayerPlayAt(*p, clockSample);
  return 1;
}

}  // extern "C"
