#include "engine.h"

#include <algorithm>
#include <thread>

namespace rvz {

namespace {

// Only the output's start changes it, from the caller's thread as here.
int HistorySlotsNow(Mixer& e) {
  std::lock_guard lock(e.mixLock);
  return HistorySlots(e.history);
}

}  // namespace

BgmVoice* AddPlayer(Mixer& e) {
  auto p = std::make_unique<BgmVoice>(e.mixRate, e.decoderThreads, e.clock);
  p->snapshots.resize(static_cast<size_t>(HistorySlotsNow(e)));
  BgmVoice* raw = p.get();
  std::lock_guard lock(e.mixLock);
  e.players.push_back(std::move(p));
  return raw;
}

void RemovePlayer(Mixer& e, BgmVoice* p) {
  std::unique_ptr<BgmVoice> owned;
  {
    std::lock_guard lock(e.mixLock);
    auto it = std::find_if(e.players.begin(), e.players.end(),
                           [p](const std::unique_ptr<BgmVoice>& q) { return q.get() == p; });
    if (it == e.players.end()) return;
    owned = std::move(*it);
    e.players.erase(it);
  }
  NoteMixChange(e.clock);
  // Joined and freed outside the lock.
  StopDecoder(*owned);
}

bool LoadPlayerFile(Mixer& e, BgmVoice& p, const std::string& path, std::string& error) {
  return LoadBgmFile(p, path, e.mixLock, error);
}

void ClearMixer(Mixer& e) {
  std::vector<std::unique_ptr<BgmVoice>> players;
  {
    std::lock_guard lock(e.mixLock);
    players.swap(e.players);
  }
  for (auto& p : players) StopDecoder(*p);
  players.clear();
  SePoolFinalize(e);
  StopSeWorker(e.sePool.worker);
}

bool SePoolInit(Mixer& e, int32_t voiceCount, std::string& error) {
  if (!CheckSeVoiceCount(voiceCount, error)) return false;
  SePoolFinalize(e);
  const auto count = static_cast<size_t>(voiceCount);
  const auto slots = static_cast<size_t>(HistorySlotsNow(e));
  std::vector<SeVoice> voices(count);
  std::vector<int64_t> snapshotFrames(slots, -1);
  std::vector<SeSoundSnapshot> snapshots(slots * count * 2);
  std::lock_guard lock(e.mixLock);
  e.sePool.voices.swap(voices);
  e.sePool.snapshotFrames.swap(snapshotFrames);
  e.sePool.snapshots.swap(snapshots);
  e.sePool.ready = true;
  return true;
}

void SePoolFinalize(Mixer& e) {
  std::vector<SeVoice> old;  // freed outside the lock
  {
    std::lock_guard lock(e.mixLock);
    old.swap(e.sePool.voices);
    e.sePool.ready = false;
  }
  ClearSeCache(e.sePool.cache);
}

int32_t SePoolPlay(Mixer& e, const std::string& path, float volume, std::string& error) {
  SePool& pool = e.sePool;
  if (!pool.ready) {
    error = kSePoolNotRunning;
    return -1;
  }
  if (pool.nextHandle == INT32_MAX) {
    error = "no SE handles left";
    return -1;
  }
  std::string why;
  // With a device, the sound starts once its first frames are decoded; the
  // worker decodes the rest meanwhile.
  SeDecodeJob rest;
  std::shared_ptr<const SeSample> sample = GetSeSample(pool.cache, path, e.mixRate, why,
                                                       e.decoderThreads ? &rest : nullptr);
  if (!sample) {
    error = "cannot play \"" + path + "\": " + why;
    return -1;
  }
  if (rest) FinishLater(pool.worker, std::move(rest));
  SeSound released;  // declared first: freed after the lock is let go
  int32_t handle = -1;
  {
    std::lock_guard lock(e.mixLock);
    handle = StartSeVoice(pool, std::move(sample), volume, released);
  }
  NoteMixChange(e.clock);
  return handle;
}

bool SePoolStop(Mixer& e, int32_t handle) {
  bool stopped = false;
  {
    std::lock_guard lock(e.mixLock);
    stopped = StopSeVoice(e.sePool, handle);
  }
  NoteMixChange(e.clock);
  return stopped;
}

void SePoolStopAll(Mixer& e) {
  {
    std::lock_guard lock(e.mixLock);
    StopAllSeVoices(e.sePool);
  }
  NoteMixChange(e.clock);
}

int32_t SePoolActiveCount(Mixer& e) {
  std::lock_guard lock(e.mixLock);
  return ActiveSeVoiceCount(e.sePool);
}

void SePoolQuiesce(Mixer& e, std::chrono::milliseconds wait) {
  SePoolStopAll(e);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      std::lock_guard lock(e.mixLock);
      if (SeVoicesSilent(e.sePool)) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WaitUntilHeard(e.clock, deadline);
}

}  // namespace rvz
