#include "engine.h"

#include <algorithm>
#include <cstring>

#include "mixer.h"

namespace rvz {

std::unique_ptr<Engine> CreateEngine(const EngineOptions& options) {
  auto e = std::make_unique<Engine>();
  e->mixRate = options.mixRate;
  e->decoderThreads = options.decoderThreads;
  return e;
}

Player* AddPlayer(Engine& e) {
  auto p = std::make_unique<Player>(e);
  Player* raw = p.get();
  std::lock_guard lock(e.mixLock);
  e.players.push_back(std::move(p));
  return raw;
}

void RemovePlayer(Engine& e, Player* p) {
  std::unique_ptr<Player> owned;
  {
    std::lock_guard lock(e.mixLock);
    auto it = std::find_if(e.players.begin(), e.players.end(),
                           [p](const std::unique_ptr<Player>& q) { return q.get() == p; });
    if (it == e.players.end()) return;
    owned = std::move(*it);
    e.players.erase(it);
  }
  // Joined and freed outside the lock.
  StopDecoder(*owned);
}

void ClearEngine(Engine& e) {
  std::vector<std::unique_ptr<Player>> players;
  {
    std::lock_guard lock(e.mixLock);
    players.swap(e.players);
  }
  for (auto& p : players) StopDecoder(*p);
  players.clear();
  SePoolFinalize(e);
}

void RenderMix(Engine& e, float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::lock_guard lock(e.mixLock);
  const int ramp = e.mixRate * kRampMs / 1000;
  // Offline, decode in pieces no larger than a ring's worth.
  constexpr int kPiece = 4096;
  for (int done = 0; done < frames;) {
    const int n = std::min(kPiece, frames - done);
    float* o = out + done * 2;
    for (auto& p : e.players) {
      if (e.decoderThreads || !p->stream) {
        MixPlayer(*p, o, n, e.mixRate);
        continue;
      }
      // Offline, decoding catches up whenever the mixer runs dry.
      PumpStream(*p->stream);
      int mixed = MixPlayer(*p, o, n, e.mixRate);
      while (mixed < n && PumpStream(*p->stream)) {
        mixed += MixPlayer(*p, o + mixed * 2, n - mixed, e.mixRate);
      }
    }
    MixSeVoices(e.sePool, o, n, ramp);
    done += n;
  }
  ClampSamples(out, frames * 2);
}

}  // namespace rvz
