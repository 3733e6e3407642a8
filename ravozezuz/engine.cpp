/*
 * Adds and removes music voices, swaps their files, and starts, steers and ends the sound effect
 * pool of a mixer that may be rendering meanwhile. The calls share a pattern: allocate and decode
 * first, swap or move under the mix lock, tell the clock of the change, then join threads and free
 * memory once the lock is let go. What must fade before it can be freed goes to the reaper, whose
 * one thread runs queued jobs in order. A job waits, up to a deadline, for the listener to hear
 * silence. The pool's generation, bumped at each start and finalize, tells a late job that its
 * voices are no longer its own.
 */
#include "engine.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "ravozezuz/outside_text.h"

namespace rvz {

namespace {

void ReaperLoop(Reaper& r) {
  std::unique_lock lock(r.mutex);
  for (;;) {
    // Quitting ends the loop only once the queue is empty, so jobs queued before FinishReaper
    // still run.
    r.wake.wait(lock, [&] { return r.quit || !r.jobs.empty(); });
    if (r.jobs.empty()) return;  // quit, with nothing left
    std::function<void()> job = std::move(r.jobs.front());
    r.jobs.pop_front();
    // Unlocked while the job runs, as a job can wait for a fade or join a thread, and Reap must be
    // able to queue more meanwhile.
    lock.unlock();
    job();
    // Destroys what the job captured, such as the last reference to a RetiredDecoder, before the
    // mutex is taken again.
    job = nullptr;
    lock.lock();
  }
}

void Reap(Reaper& r, std::function<void()> job) {
  {
    std::lock_guard lock(r.mutex);
    r.jobs.push_back(std::move(job));
    // FinishReaper leaves quit set. Without this reset, a thread started anew would return after
    // its first jobs yet stay joinable, so Reap would not start another and later jobs would never
    // run.
    r.quit = false;
  }
  // The thread object is not guarded by the mutex, so calls of Reap and FinishReaper on one reaper
  // must not overlap.
  if (!r.thread.joinable()) r.thread = std::thread(ReaperLoop, std::ref(r));
  r.wake.notify_all();
}

// Once the voices a pool started again let go are heard silent (or the
// deadline is past), they leave the mix, unless the pool was started again
// since (which took over those still heard).
void DropRetiredSeVoices(Mixer& e, uint64_t generation, std::chrono::steady_clock::time_point deadline) {
  SePool& pool = e.sePool;
  size_t live = 0, all = 0, slots = 0;
  for (;;) {
    {
      std::lock_guard lock(e.mixLock);
      if (pool.generation != generation) return;
      const int64_t heard = HeardFrameNow(e.clock, e.mixRate);
      // SePoolInit puts the new pool's voices first and the retired ones behind them, so the first
      // retired voice marks where the part to cut off begins.
      const auto retired = std::find_if(pool.voices.begin(), pool.voices.end(), [](const SeVoice& v) { return v.retired; });
      const bool silent = std::none_of(retired, pool.voices.end(), [heard](const SeVoice& v) { return SeVoiceHeld(v, heard); });
      if (silent || std::chrono::steady_clock::now() >= deadline) {
        live = static_cast<size_t>(retired - pool.voices.begin());
        all = pool.voices.size();
        slots = pool.snapshotFrames.size();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only a call starts the pool again, which bumps the generation: while it
  // is the same, so are the counts.
  std::vector<SeSoundSnapshot> snapshots(slots * live * 2);
  std::vector<SeVoice> old;  // freed outside the lock
  // Reserved now so that moving the voices out below allocates nothing under the lock.
  old.reserve(all - live);
  std::lock_guard lock(e.mixLock);
  if (pool.generation != generation) return;
  // Snapshots lie slot by slot, two for each voice. A size that does not fit this layout means
  // there is no history to carry over.
  const bool history = pool.snapshots.size() == slots * all * 2;
  for (size_t slot = 0; history && slot < slots; ++slot) {
    // Each slot's row shrinks to the live voices. With 8 live of 10 voices, slot 1 starts at 20 in
    // the old array and at 16 in the new, and 16 snapshots are copied.
    std::copy_n(pool.snapshots.begin() + static_cast<ptrdiff_t>(slot * all * 2), live * 2,
                snapshots.begin() + static_cast<ptrdiff_t>(slot * live * 2));
  }
  // The swapped-out array was declared before the lock guard, so it is freed after the guard lets
  // go.
  if (history) pool.snapshots.swap(snapshots);
  std::move(pool.voices.begin() + static_cast<ptrdiff_t>(live), pool.voices.end(), std::back_inserter(old));
  pool.voices.erase(pool.voices.begin() + static_cast<ptrdiff_t>(live), pool.voices.end());
}

}  // namespace

BgmVoice* AddPlayer(Mixer& e) {
  // Built before the lock is taken, then sized from the history read under a first short lock;
  // only the insertion needs the second.
  auto p = std::make_unique<BgmVoice>(e.mixRate, e.decoderThreads, e.clock);
  size_t slots = 0;
  {
    std::lock_guard lock(e.mixLock);
    slots = static_cast<size_t>(HistorySlots(e.history));
    p->keptFrames = slots * static_cast<size_t>(e.history.chunkFrames);
  }
  p->snapshots.resize(slots);
  // The voice is held by pointer, so this address stays good when the players vector grows.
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
    // The pointer is only compared up to here, so a voice already taken out leaves everything
    // unchanged.
    if (it == e.players.end()) return;
    owned = std::move(*it);
    e.players.erase(it);
  }
  NoteMixChange(e.clock);
  // Joined and freed outside the lock.
  StopDecoder(*owned);
}

bool LoadPlayerFile(Mixer& e, BgmVoice& p, const std::string& path, std::string& error, Reaper* reaper) {
  std::shared_ptr<BgmStream> opened = OpenBgmFile(path, error);
  // A file that fails to open returns false before the voice is touched, so what it was playing
  // goes on.
  return opened && LoadPlayerFile(e, p, std::move(opened), error, reaper);
}

bool LoadPlayerFile(Mixer& e, BgmVoice& p, std::shared_ptr<BgmStream> opened, std::string& error,
                    Reaper* reaper) {
  if (!reaper) return LoadBgmFile(p, std::move(opened), e.mixLock, error);
  // Shared because the job outlives this call and std::function needs a callable that can be
  // copied.
  auto old = std::make_shared<RetiredDecoder>();
  const uint32_t serial = p.streamSerial;  // the file before, if this load takes
  const bool loaded = LoadBgmFile(p, std::move(opened), e.mixLock, error, old.get());
  if (!loaded) return false;
  // The file before ramps out where the listener hears it; then it is freed
  // (the voice outlives the job: a Destroy's comes after it).
  const uint64_t renders = e.renders.load() + 1;
  const auto deadline = std::chrono::steady_clock::now() + kFallSilentWait;
  Reap(*reaper, [&e, &p, old, serial, renders, deadline] {
    // Both must hold: a render that began after the swap has been counted, and the outgoing file
    // has been heard out. The deadline ends the wait when nothing renders.
    while (!(e.renders.load() > renders && OutgoingHeardSilent(p)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Declared outside the lock's scope, so the stream is let go neither under the mix lock nor
    // before JoinDecoder below has returned.
    std::shared_ptr<BgmStream> before;
    {
      std::lock_guard lock(e.mixLock);
      // A later load may have put another file in outgoing by now. The serial keeps this job from
      // taking that one while it still fades.
      if (p.outgoing.streamSerial == serial) before = std::move(p.outgoing.stream);
    }
    JoinDecoder(*old);
  });
  return true;
}

// The pointers are used after the lock is let go, so no voice may be removed while this runs.
void StopDecoders(Mixer& e) {
  std::vector<BgmVoice*> players;
  {
    std::lock_guard lock(e.mixLock);
    for (auto& p : e.players) players.push_back(p.get());
  }
  // Joined outside the lock; the voices stay, silent.
  for (BgmVoice* p : players) StopDecoder(*p);
}

void ClearMixer(Mixer& e) {
  std::vector<std::unique_ptr<BgmVoice>> players;
  {
    std::lock_guard lock(e.mixLock);
    // Emptying the list under the lock takes all the voices out of the mix at once; the slow joins
    // come after.
    players.swap(e.players);
  }
  for (auto& p : players) StopDecoder(*p);
  players.clear();
  SePoolFinalize(e);
  StopSeWorker(e.sePool.worker);
}

// Works in two passes over the old voices: the first counts those still heard so the arrays can be
// allocated unlocked, the second moves them in behind the new ones. Retired voices of an earlier
// restart are carried along too if still heard.
bool SePoolInit(Mixer& e, int32_t voiceCount, std::string& error, Reaper* reaper) {
  if (!CheckSeVoiceCount(voiceCount, error)) return false;
  SePool& pool = e.sePool;
  const auto count = static_cast<size_t>(voiceCount);
  size_t held = 0;
  size_t slots = 0;
  {
    std::lock_guard lock(e.mixLock);
    const int64_t heard = HeardFrameNow(e.clock, e.mixRate);
    held = static_cast<size_t>(std::count_if(pool.voices.begin(), pool.voices.end(),
                                             [heard](const SeVoice& v) { return SeVoiceHeld(v, heard); }));
    slots = static_cast<size_t>(HistorySlots(e.history));
  }
  // The voices still heard (fewer by the time the lock is taken again, never
  // more: only a call starts one) fade out after the new pool's own.
  const size_t total = count + held;
  std::vector<SeVoice> voices(total);
  std::vector<int64_t> snapshotFrames(slots, -1);
  std::vector<int64_t> snapshotSoundsUntil(slots, 0);
  std::vector<SeSoundSnapshot> snapshots(slots * total * 2);
  // Index of the next place for a retired voice; the places before count belong to the new pool.
  size_t retired = count;
  uint64_t generation = 0;
  {
    std::lock_guard lock(e.mixLock);
    const int64_t heard = HeardFrameNow(e.clock, e.mixRate);
    const size_t before = pool.voices.size();
    const bool history = pool.snapshotFrames.size() == slots && pool.snapshots.size() == slots * before * 2;
    // The bound on retired keeps the writes within the arrays sized from the first count.
    for (size_t i = 0; i < before && retired < total; ++i) {
      SeVoice& v = pool.voices[i];
      if (!SeVoiceHeld(v, heard)) continue;
      // What a rewind takes back of it comes along.
      for (size_t slot = 0; history && slot < slots; ++slot) {
        // Rows change length as well as place. With 4 voices before and 10 in total, old voice 3
        // moving to place 8 in slot 1 goes from index (4 + 3) * 2 = 14 to (10 + 8) * 2 = 36.
        for (size_t k = 0; k < 2; ++k) snapshots[(slot * total + retired) * 2 + k] = pool.snapshots[(slot * before + i) * 2 + k];
      }
      SeVoice& r = voices[retired++];
      r = std::move(v);
      r.retired = true;
      // The handle given out for this sound is dropped from the voice; -1 is what SePoolPlay
      // returns for failure, so it is no sound's handle.
      r.handle = -1;
      r.sound.stopping = true;
      r.tail.stopping = true;
    }
    // The history's frames stay where it has the retired voices' part.
    if (!history) {
      pool.snapshotFrames.swap(snapshotFrames);
      pool.snapshotSoundsUntil.swap(snapshotSoundsUntil);
    }
    pool.voices.swap(voices);
    pool.snapshots.swap(snapshots);
    pool.ready = true;
    // Makes reaper jobs still queued for the pool as it was leave these voices alone.
    generation = ++pool.generation;
  }
  // The old voices and snapshots are freed outside the lock, on return.
  ClearSeCache(pool.cache);
  if (retired > count) {
    NoteMixChange(e.clock);
    if (reaper) {
      const auto deadline = std::chrono::steady_clock::now() + kFallSilentWait;
      Reap(*reaper, [&e, generation, deadline] { DropRetiredSeVoices(e, generation, deadline); });
    }
  }
  return true;
}

// Takes the voices out at once, without a fade; SePoolFinalizeLater lets them ramp down first.
void SePoolFinalize(Mixer& e) {
  std::vector<SeVoice> old;  // freed outside the lock
  {
    std::lock_guard lock(e.mixLock);
    old.swap(e.sePool.voices);
    e.sePool.ready = false;
    ++e.sePool.generation;
  }
  ClearSeCache(e.sePool.cache);
}

// The path is captured by value, so the source stays usable after the caller's string is gone.
SeSource SeFileSource(const std::string& path) {
  return {QuotedOutsidePath(path),
          [path](SeCache& cache, int mixRate, std::string& why, SeDecodeJob* rest) {
            return GetSeSample(cache, path, mixRate, why, rest);
          }};
}

SeSource SeBytesSource(const SeOrigin& origin) {
  return {origin.name, [origin](SeCache& cache, int mixRate, std::string& why, SeDecodeJob* rest) {
            return GetSeSample(cache, origin, mixRate, why, rest);
          }};
}

int32_t SePoolPlay(Mixer& e, const SeSource& source, const SePlayOptions& options, std::string& error) {
  SePool& pool = e.sePool;
  if (!pool.ready) {
    error = kSePoolNotRunning;
    return -1;
  }
  // Stops before the counter could overflow into negative numbers, which mean failure to callers.
  if (pool.nextHandle == INT32_MAX) {
    error = "no SE handles left";
    return -1;
  }
  std::string why;
  // With a device, the sound starts once its first frames are decoded; the
  // worker decodes the rest meanwhile.
  SeDecodeJob rest;
  // Without decoder threads no job is passed, so the whole sound is decoded here, before the lock.
  std::shared_ptr<const SeSample> sample = source.decode(pool.cache, e.mixRate, why, e.decoderThreads ? &rest : nullptr);
  if (!sample) {
    error = "cannot play " + source.name + ": " + why;
    return -1;
  }
  // Handed over before a voice is sought, so the rest is decoded even if no voice turns out to be
  // free.
  if (rest) FinishLater(pool.worker, std::move(rest));
  SeSound released;  // declared first: freed after the lock is let go
  int32_t handle = -1;
  {
    std::lock_guard lock(e.mixLock);
    handle = StartSeVoice(pool, std::move(sample), options, HeardFrameNow(e.clock, e.mixRate), released);
  }
  if (handle < 0) {
    error = "every voice sounds with a priority above " + std::to_string(options.priority);
    return -1;
  }
  NoteMixChange(e.clock);
  return handle;
}

int32_t SePoolPlay(Mixer& e, const std::string& path, float volume, std::string& error) {
  return SePoolPlay(e, SeFileSource(path), SePlayOptions{.volume = volume}, error);
}

bool SePoolStop(Mixer& e, int32_t handle) {
  bool stopped = false;
  {
    std::lock_guard lock(e.mixLock);
    stopped = e.sePool.ready && StopSeVoice(e.sePool, handle, HeardFrameNow(e.clock, e.mixRate));
  }
  NoteMixChange(e.clock);
  return stopped;
}

namespace {

// Changes the sound with `handle` under the mix lock; the output hears of it.
template <typename F>
bool SteerSeVoice(Mixer& e, int32_t handle, std::string& error, F change) {
  {
    std::lock_guard lock(e.mixLock);
    if (!e.sePool.ready) {
      error = kSePoolNotRunning;
      return false;
    }
    // The pointer leads into the pool's voices, which a restart replaces, so it is used only while
    // the lock is held.
    SeSound* s = FindSeSound(e.sePool, handle, HeardFrameNow(e.clock, e.mixRate));
    if (!s) {
      error = "no sounding voice has handle " + std::to_string(handle);
      return false;
    }
    change(*s);
  }
  NoteMixChange(e.clock);
  return true;
}

}  // namespace

bool SePoolSetVolume(Mixer& e, int32_t handle, float volume, std::string& error) {
  return SteerSeVoice(e, handle, error, [volume](SeSound& s) { s.volume = VolumeSetting(volume); });
}

bool SePoolSetPan(Mixer& e, int32_t handle, float pan, std::string& error) {
  return SteerSeVoice(e, handle, error, [pan](SeSound& s) { s.pan = PanSetting(pan); });
}

bool SePoolSetPitch(Mixer& e, int32_t handle, float pitch, std::string& error) {
  return SteerSeVoice(e, handle, error, [pitch](SeSound& s) { s.pitch = PitchSetting(pitch); });
}

bool SePoolStopFade(Mixer& e, int32_t handle, int32_t durationMs, std::string& error) {
  // Widened to 64 bits before multiplying: 50000 ms at 48000 Hz passes through 2400000000, too
  // large for 32 bits. 500 ms gives 24000 frames, and a negative duration counts as 0.
  const int64_t frames = int64_t{std::max(durationMs, 0)} * e.mixRate / 1000;
  return SteerSeVoice(e, handle, error, [frames](SeSound& s) { StopSeSound(s, frames); });
}

void SePoolSetMasterVolume(Mixer& e, float volume) {
  {
    std::lock_guard lock(e.mixLock);
    e.sePool.masterVolume = VolumeSetting(volume);
  }
  NoteMixChange(e.clock);
}

void SetBgmMasterVolume(Mixer& e, float volume) {
  // An atomic, so unlike the pool's master volume it needs no mix lock.
  e.bgmMasterVolume.store(VolumeSetting(volume), std::memory_order_relaxed);
  NoteMixChange(e.clock);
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
  return e.sePool.ready ? ActiveSeVoiceCount(e.sePool, HeardFrameNow(e.clock, e.mixRate)) : 0;
}

uint64_t FallSilent(Mixer& e, std::span<BgmVoice* const> players, bool se) {
  // The stops must come before the render count is read below, or the count could vouch for a
  // render that still saw the voices playing.
  for (BgmVoice* p : players) p->playing.store(false);
  if (se) {
    std::lock_guard lock(e.mixLock);
    StopAllSeVoices(e.sePool);
  }
  // Not under the lock, which a render holds for long: a render counted
  // after this one may have begun before the stores above, the next cannot.
  const uint64_t renders = e.renders.load() + 1;
  NoteMixChange(e.clock);
  return renders;
}

void WaitUntilHeardSilent(Mixer& e, std::span<BgmVoice* const> players, bool se, uint64_t renders,
                          std::chrono::steady_clock::time_point deadline) {
  const auto silent = [&] {
    // If FallSilent read 41 it returned 42: render 42 may have begun before the stops, so the wait
    // lasts until 43 is counted.
    if (e.renders.load() <= renders) return false;
    if (se && !SeVoicesHeardSilent(e.sePool, e.clock, e.mixRate)) return false;
    return std::all_of(players.begin(), players.end(), [](const BgmVoice* p) { return PlayerHeardSilent(*p); });
  };
  // Returns in the same way at the deadline, and callers then free the voices whether or not
  // silence was heard.
  while (!silent() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Destroying a std::thread that is still joinable ends the program, so the remaining jobs are run
// and the thread joined first.
Reaper::~Reaper() { FinishReaper(*this); }

void FinishReaper(Reaper& r) {
  // Reap starts the thread with the first job, so without a thread nothing is left to do.
  if (!r.thread.joinable()) return;
  {
    std::lock_guard lock(r.mutex);
    r.quit = true;
  }
  r.wake.notify_all();
  r.thread.join();
}

// The caller must not use the voice afterwards, nor remove it another way, since the job reads it
// while waiting and then frees it.
void RemovePlayerLater(Mixer& e, Reaper& r, BgmVoice* p) {
  BgmVoice* const one[] = {p};
  const uint64_t renders = FallSilent(e, one, false);
  const auto deadline = std::chrono::steady_clock::now() + kFallSilentWait;
  Reap(r, [&e, p, renders, deadline] {
    // Built again inside the job, because the array above is gone once the call returns.
    BgmVoice* const voice[] = {p};
    WaitUntilHeardSilent(e, voice, false, renders, deadline);
    RemovePlayer(e, p);
  });
}

void SePoolFinalizeLater(Mixer& e, Reaper& r) {
  SePool& pool = e.sePool;
  uint64_t generation = 0;
  {
    std::lock_guard lock(e.mixLock);
    // A second call finds the pool stopped and queues nothing.
    if (!pool.ready) return;
    pool.ready = false;
    generation = ++pool.generation;
  }
  const uint64_t renders = FallSilent(e, {}, true);
  ClearSeCache(pool.cache);
  const auto deadline = std::chrono::steady_clock::now() + kFallSilentWait;
  Reap(r, [&e, generation, renders, deadline] {
    // No players are passed, so only the render count and the effect voices are waited for.
    WaitUntilHeardSilent(e, {}, true, renders, deadline);
    std::vector<SeVoice> old;  // freed outside the lock
    std::lock_guard lock(e.mixLock);
    // Unless the pool was started again meanwhile, with voices of its own.
    if (e.sePool.generation == generation) old.swap(e.sePool.voices);
  });
}

}  // namespace rvz
