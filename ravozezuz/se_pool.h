// A fixed set of sound-effect voices. Handles count up and are never reused,
// so a stale handle names no voice. Voices change only under the engine's
// mix lock, which is never held while decoding.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gain_ramp.h"
#include "se_cache.h"

namespace rvz {

struct Engine;

// One sound playing: what, where, how loud.
struct SeSound {
  const SeSample* sample = nullptr;      // what the mixer reads
  std::shared_ptr<const SeSample> keep;  // keeps it alive (caller's thread)
  int64_t position = 0;
  float gain = 1;
  bool active = false;
  bool stopping = false;
  GainRamp release;  // the short fade of a stop
};

struct SeVoice {
  SeSound sound;
  SeSound tail;  // a sound this voice took over, fading out
  int32_t handle = -1;
  uint64_t startSerial = 0;
};

struct SePool {
  bool ready = false;
  std::vector<SeVoice> voices;
  int32_t nextHandle = 1;
  uint64_t nextSerial = 1;
  SeCache cache;
};

constexpr int32_t kMaxSeVoices = 256;

// Each returns false (or -1) with `error` on failure.
bool SePoolInit(Engine& e, int32_t voiceCount, std::string& error);
void SePoolFinalize(Engine& e);
int32_t SePoolPlay(Engine& e, const std::string& path, float volume, std::string& error);
bool SePoolStop(Engine& e, int32_t handle);
void SePoolStopAll(Engine& e);
int32_t SePoolActiveCount(Engine& e);
// Stops every voice and waits (at most `wait`) until the device has ramped
// them all down, so freeing them then cannot click.
void SePoolQuiesce(Engine& e, std::chrono::milliseconds wait);

// Mixer: adds the sounding voices to `out` (interleaved stereo).
void MixSeVoices(SePool& pool, float* out, int frames, int rampFrames);

}  // namespace rvz
