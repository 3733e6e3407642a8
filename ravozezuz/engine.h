// The library's state: the players, the SE pool and the mix of both.
//
// Offline rendering (no audio device), for tests and benchmarks:
//
//   auto engine = rvz::CreateEngine({.mixRate = 48000, .decoderThreads = false});
//   rvz::Player* bgm = rvz::AddPlayer(*engine);
//   std::string error;
//   rvz::LoadPlayerFile(*bgm, "/path/bgm.ogg", error);   // player.h
//   rvz::PlayerPlay(*bgm);
//   std::vector<float> out(2 * 4800);
//   rvz::RenderMix(*engine, out.data(), 4800);            // 100 ms, stereo
//   rvz::RemovePlayer(*engine, bgm);
//
// With decoderThreads = false nothing runs in the background: RenderMix
// decodes what it needs on the calling thread first, so the result does not
// depend on timing. With decoderThreads = true (the audio device's case)
// each player decodes ahead on a thread of its own and RenderMix never waits
// for it; a decoder that falls behind is heard as silence.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "player.h"
#include "se_pool.h"

namespace rvz {

struct EngineOptions {
  int mixRate = 48000;
  bool decoderThreads = false;
};

struct Engine {
  int mixRate = 48000;
  bool decoderThreads = false;
  // Held by RenderMix and, briefly, by calls that change which players and
  // voices exist. Never held while decoding or opening files.
  std::mutex mixLock;
  std::vector<std::unique_ptr<Player>> players;  // under mixLock
  SePool sePool;                                 // voices under mixLock
};

std::unique_ptr<Engine> CreateEngine(const EngineOptions& options);

// A new player, mixed from now on; owned by the engine.
Player* AddPlayer(Engine& e);
// Stops mixing the player and frees it.
void RemovePlayer(Engine& e, Player* p);
// Frees every player and voice; the engine stays usable.
void ClearEngine(Engine& e);

// Writes `frames` frames of the mix (interleaved stereo float, [-1, 1]) to
// `out`. The audio device's callback calls it; so can anyone, with no device.
void RenderMix(Engine& e, float* out, int frames);

}  // namespace rvz
