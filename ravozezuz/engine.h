// The engine: the calls that change what the mixer (mix/mixer.h) mixes,
// each taking the mix lock as briefly as it can. Adding and removing BGM
// voices, loading their files (opened before the lock is taken), and the
// SE pool. Nothing here renders.
//
// Offline rendering (no audio device), for tests and benchmarks:
//
//   auto mixer = rvz::CreateMixer({.mixRate = 48000, .decoderThreads = false});
//   rvz::BgmVoice* bgm = rvz::AddPlayer(*mixer);
//   std::string error;
//   rvz::LoadPlayerFile(*mixer, *bgm, "/path/bgm.ogg", error);
//   rvz::PlayerPlay(*bgm);                                // bgm_voice.h
//   std::vector<float> out(2 * 4800);
//   rvz::RenderMix(*mixer, out.data(), 4800);             // mixer.h: 100 ms, stereo
//   rvz::RemovePlayer(*mixer, bgm);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "mix/mixer.h"

namespace rvz {

// A new BGM voice, mixed from now on; owned by the engine.
BgmVoice* AddPlayer(Mixer& e);
// Stops mixing the voice and frees it.
void RemovePlayer(Mixer& e, BgmVoice* p);
// Opens a file for the voice and swaps it in under the mix lock.
bool LoadPlayerFile(Mixer& e, BgmVoice& p, const std::string& path, std::string& error);
// Frees every voice and stops the SE worker; the engine stays usable.
void ClearMixer(Mixer& e);

// Why SE calls fail before VorbisSePool_Init succeeded.
inline constexpr const char* kSePoolNotRunning =
    "the SE pool is not running (VorbisSePool_Init has not succeeded)";

// The SE pool, each call taking the mix lock as it needs. Each returns
// false (or -1) with `error` on failure.
bool SePoolInit(Mixer& e, int32_t voiceCount, std::string& error);
void SePoolFinalize(Mixer& e);
// Decodes (or finds in the cache) the sound before taking the lock. With
// decoder threads, only its first kSeFirstMs: the pool's worker decodes the
// rest while it plays.
int32_t SePoolPlay(Mixer& e, const std::string& path, float volume, std::string& error);
bool SePoolStop(Mixer& e, int32_t handle);
void SePoolStopAll(Mixer& e);
int32_t SePoolActiveCount(Mixer& e);
// Stops every voice and waits (at most `wait`) until the listener has heard
// them all ramp down, so freeing them then cannot click.
void SePoolQuiesce(Mixer& e, std::chrono::milliseconds wait);

}  // namespace rvz
