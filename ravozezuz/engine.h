// The library's state: the BGM voices, the SE pool and the lock the mixer
// holds, with the functions that change them under that lock. The mixer
// (mixer.h) renders what is here; nothing here renders.
//
// Offline rendering (no audio device), for tests and benchmarks:
//
//   auto engine = rvz::CreateEngine({.mixRate = 48000, .decoderThreads = false});
//   rvz::BgmVoice* bgm = rvz::AddPlayer(*engine);
//   std::string error;
//   rvz::LoadPlayerFile(*engine, *bgm, "/path/bgm.ogg", error);
//   rvz::PlayerPlay(*bgm);                                // bgm_voice.h
//   std::vector<float> out(2 * 4800);
//   rvz::RenderMix(*engine, out.data(), 4800);            // mixer.h: 100 ms, stereo
//   rvz::RemovePlayer(*engine, bgm);
//
// With decoderThreads = false nothing runs in the background: RenderMix
// decodes what it needs on the calling thread first, so the result does not
// depend on timing. With decoderThreads = true (the audio device's case)
// each voice decodes ahead on a thread of its own and RenderMix never waits
// for it; a decoder that falls behind is heard as silence.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bgm_voice.h"
#include "mix_history.h"
#include "output_clock.h"
#include "se_pool.h"

namespace rvz {

// The mix rate when no device chose one.
constexpr int kDefaultMixRate = 48000;

struct EngineOptions {
  int mixRate = kDefaultMixRate;
  bool decoderThreads = false;
};

struct Engine {
  int mixRate = kDefaultMixRate;
  bool decoderThreads = false;
  // Held by RenderMix for a whole render and, briefly, by the functions
  // below that change which voices exist or sound. With decoder threads
  // nothing decodes under it; offline (decoderThreads = false) RenderMix
  // itself decodes under it, since then no other thread waits on the mix.
  // Files are never opened under it.
  std::mutex mixLock;
  std::vector<std::unique_ptr<BgmVoice>> players;  // under mixLock
  SePool sePool;                                   // voices under mixLock
  OutputClock clock;
  // The output frame the next render starts at: clock.mixedFrames, or
  // before it after a rewind (mix_history.h).
  int64_t renderFrame = 0;                         // under mixLock
  // A voice's decoder fell behind (it was heard as silence) since the
  // output last asked (MixAwaitsDecoder).
  bool decoderBehind = false;                      // under mixLock
  MixHistory history;                              // under mixLock
};

std::unique_ptr<Engine> CreateEngine(const EngineOptions& options);

// A new BGM voice, mixed from now on; owned by the engine.
BgmVoice* AddPlayer(Engine& e);
// Stops mixing the voice and frees it.
void RemovePlayer(Engine& e, BgmVoice* p);
// Opens a file for the voice and swaps it in under the mix lock.
bool LoadPlayerFile(Engine& e, BgmVoice& p, const std::string& path, std::string& error);
// Frees every voice; the engine stays usable.
void ClearEngine(Engine& e);

// Why SE calls fail before VorbisSePool_Init succeeded.
inline constexpr const char* kSePoolNotRunning =
    "the SE pool is not running (VorbisSePool_Init has not succeeded)";

// The SE pool, each call taking the mix lock as it needs. Each returns
// false (or -1) with `error` on failure.
bool SePoolInit(Engine& e, int32_t voiceCount, std::string& error);
void SePoolFinalize(Engine& e);
// Decodes (or finds in the cache) the sound before taking the lock.
int32_t SePoolPlay(Engine& e, const std::string& path, float volume, std::string& error);
bool SePoolStop(Engine& e, int32_t handle);
void SePoolStopAll(Engine& e);
int32_t SePoolActiveCount(Engine& e);
// Stops every voice and waits (at most `wait`) until the listener has heard
// them all ramp down, so freeing them then cannot click.
void SePoolQuiesce(Engine& e, std::chrono::milliseconds wait);

}  // namespace rvz
