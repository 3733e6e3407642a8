/*
 * Plays cached samples on a fixed number of voices, each holding its current sound and a tail, the
 * previous sound fading out. Callers start and stop sounds under e.mixLock; a stop only sets a
 * flag. MixSeVoices then does the fading, advances the positions and clears `active`, which frees
 * the voice. It takes no lock itself, so its caller must keep the voices from changing meanwhile.
 */
#include "se_pool.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "engine.h"

namespace rvz {

// A count out of range leaves an existing pool as it was; a valid one first drops the old voices
// and the cache.
bool SePoolInit(Engine& e, int32_t voiceCount, std::string& error) {
  if (voiceCount < 1 || voiceCount > kMaxSeVoices) {
    error = "voice count " + std::to_string(voiceCount) + " out of range (1 to " +
            std::to_string(kMaxSeVoices) + ")";
    return false;
  }
  SePoolFinalize(e);
  std::vector<SeVoice> voices(static_cast<size_t>(voiceCount));
  std::lock_guard lock(e.mixLock);
  e.sePool.voices.swap(voices);
  e.sePool.ready = true;
  return true;
}

void SePoolFinalize(Engine& e) {
  std::vector<SeVoice> old;
  {
    std::lock_guard lock(e.mixLock);
    // Swapped out so that the old voices are destroyed after the lock is released.
    old.swap(e.sePool.voices);
    e.sePool.ready = false;
  }
  ClearSeCache(e.sePool.cache);
}

int32_t SePoolPlay(Engine& e, const std::string& path, float volume, std::string& error) {
  SePool& pool = e.sePool;
  if (!pool.ready) {
    error = "the SE pool is not running (VorbisSePool_Init has not succeeded)";
    return -1;
  }
  // INT32_MAX itself is never handed out, so the increment below cannot overflow.
  if (pool.nextHandle == INT32_MAX) {
    error = "no SE handles left";
    return -1;
  }
  // Fetched before mixLock is taken, so the lock is not held meanwhile; a failure here uses up
  // neither handle nor voice.
  std::shared_ptr<const SeSample> sample = GetSeSample(pool.cache, path, e.mixRate, error);
  if (!sample) return -1;
  SeSound released;
  const int32_t handle = pool.nextHandle++;
  {
    std::lock_guard lock(e.mixLock);
    // A free voice, else the one that started longest ago.
    auto voice = std::find_if(pool.voices.begin(), pool.voices.end(),
                              [](const SeVoice& v) { return !v.sound.active; });
    if (voice == pool.voices.end()) {
      voice = std::min_element(pool.voices.begin(), pool.voices.end(),
                               [](const SeVoice& a, const SeVoice& b) { return a.startSerial < b.startSerial; });
    }
    // What the voice played fades out as its tail instead of stopping dead.
    released = std::move(voice->tail);
    voice->tail = std::move(voice->sound);
    voice->tail.stopping = true;
    // The shared_ptr beside the raw pointer keeps the sample alive while it plays. Volume is
    // clamped: 1.5 becomes 1, and -0.2 or NaN becomes 0.
    voice->sound = SeSound{sample.get(), sample, 0, volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f,
                           true, false, GainRamp{}};
    voice->handle = handle;
    voice->startSerial = pool.nextSerial++;
  }
  return handle;  // `released` is freed here, outside the lock
}

// False once the sound has ended or its voice was taken over, since the voice then carries the
// newer handle. A sound still fading out counts as found.
bool SePoolStop(Engine& e, int32_t handle) {
  std::lock_guard lock(e.mixLock);
  for (SeVoice& v : e.sePool.voices) {
    if (v.sound.active && v.handle == handle) {
      v.sound.stopping = true;
      return true;
    }
  }
  return false;
}

void SePoolStopAll(Engine& e) {
  std::lock_guard lock(e.mixLock);
  for (SeVoice& v : e.sePool.voices) {
    if (v.sound.active) v.sound.stopping = true;
  }
}

// Tails are not counted, but a stopped sound is until its fade ends.
int32_t SePoolActiveCount(Engine& e) {
  std::lock_guard lock(e.mixLock);
  return static_cast<int32_t>(std::count_if(e.sePool.voices.begin(), e.sePool.voices.end(),
                                            [](const SeVoice& v) { return v.sound.active; }));
}

void SePoolQuiesce(Engine& e, std::chrono::milliseconds wait) {
  SePoolStopAll(e);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      std::lock_guard lock(e.mixLock);
      if (std::none_of(e.sePool.voices.begin(), e.sePool.voices.end(),
                       [](const SeVoice& v) { return v.sound.active || v.tail.active; })) {
        return;
      }
    }
    // Gives up at the deadline even if something still sounds; a zero wait checks once.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

void MixSound(SeSound& s, float* out, int frames, int rampFrames) {
  if (!s.active) return;
  if (s.stopping) RampToward(s.release, 0, rampFrames);
  const float* in = s.sample->frames.data();
  // Cut to what is left of the sample: at position 47900 of 48000, a 480-frame block mixes 100
  // frames and the sound then ends.
  const int n = static_cast<int>(std::min<int64_t>(frames, s.sample->frameCount - s.position));
  for (int i = 0; i < n; ++i) {
    const float g = s.gain * NextGain(s.release);
    const size_t at = static_cast<size_t>(s.position + i) * 2;
    out[2 * i] += in[at] * g;
    out[2 * i + 1] += in[at + 1] * g;
  }
  s.position += n;
  if (s.position >= s.sample->frameCount || (s.stopping && s.release.value == 0)) s.active = false;
}

}  // namespace

// Adds to `out` rather than overwriting it, so the buffer must already hold silence or the mix so
// far.
void MixSeVoices(SePool& pool, float* out, int frames, int rampFrames) {
  for (SeVoice& v : pool.voices) {
    MixSound(v.tail, out, frames, rampFrames);
    MixSound(v.sound, out, frames, rampFrames);
  }
}

}  // namespace rvz
