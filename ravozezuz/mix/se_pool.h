// A fixed set of sound-effect voices. Handles count up and are never reused,
// so a stale handle names no voice. The functions here do no locking: the
// engine (engine.h) calls them under its mix lock, where the mixer reads
// the voices.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mix/gain_ramp.h"
#include "mix/output_clock.h"
#include "decode/se_cache.h"

namespace rvz {

// One sound playing: what, where, how loud.
struct SeSound {
  const SeSample* sample = nullptr;      // what the mixer reads
  std::shared_ptr<const SeSample> keep;  // keeps it alive (caller's thread)
  int64_t position = 0;
  float gain = 1;
  bool active = false;
  bool stopping = false;
  GainRamp release;  // the short fade of a stop
  uint64_t serial = 0;  // which start of a voice this is (its startSerial)
  int32_t handle = 0;   // the SE handle it was started with
  // Once not active: the output frame it was mixed to its end by. An output
  // that writes ahead may mix again from before it, so the sound is still
  // the pool's until the listener has heard that frame.
  int64_t endFrame = 0;
};

// True while the listener may still hear the sound: it is being mixed, or
// its end is not heard yet (`heardFrame`: HeardFrameNow).
inline bool SeSoundHeld(const SeSound& s, int64_t heardFrame) {
  return s.sample && (s.active || s.endFrame > heardFrame);
}

// What the mixer had made of one sound at the start of a chunk of output
// (mix_history.h): the sound is named by its serial, the rest is the
// caller's and stays as it is now.
struct SeSoundSnapshot {
  uint64_t serial = 0;
  int64_t position = 0;
  bool active = false;
  GainRamp release;
};

struct SeVoice {
  SeSound sound;
  SeSound tail;  // a sound this voice took over, fading out
  int32_t handle = -1;
  uint64_t startSerial = 0;
  // A voice of the pool before it was started again, fading out after the
  // new pool's voices until it is heard silent; no call reaches it.
  bool retired = false;
};

struct SePool {
  bool ready = false;        // under the mix lock
  uint64_t generation = 0;   // under the mix lock: counts the starts and stops
  std::vector<SeVoice> voices;  // the pool's, then the retired ones
  int32_t nextHandle = 1;
  uint64_t nextSerial = 1;
  SeCache cache;  // caller's thread only
  SeWorker worker;  // finishes what the caller's thread started decoding
  // The output frame a voice last sounded at (as mixed; mixer-owned), and
  // the frame from which none sounds, -1 while one does (written after each
  // render).
  int64_t soundsUntil = 0;
  std::atomic<int64_t> silentFrom{0};
  // Per history slot: the output frame it was taken at, soundsUntil then,
  // and for each voice its sound and its tail (slot * voices * 2 + voice * 2
  // + {0, 1}).
  std::vector<int64_t> snapshotFrames;
  std::vector<int64_t> snapshotSoundsUntil;
  std::vector<SeSoundSnapshot> snapshots;
};

constexpr int32_t kMaxSeVoices = 256;

// False with `error` when the pool cannot have that many voices.
bool CheckSeVoiceCount(int32_t voiceCount, std::string& error);

// The functions below that take `heardFrame` (the output frame being heard,
// HeardFrameNow) count a voice as sounding until its end is heard.

// Starts `sample` on a free voice, else on the one that started longest
// ago; what that voice played is moved into `released` (to be freed after
// the lock). Returns the new handle.
int32_t StartSeVoice(SePool& pool, std::shared_ptr<const SeSample> sample, float volume, int64_t heardFrame,
                     SeSound& released);

// Lets the voice with `handle` (or every voice) fade out; false when no
// sounding voice has it.
bool StopSeVoice(SePool& pool, int32_t handle, int64_t heardFrame);
void StopAllSeVoices(SePool& pool);

int32_t ActiveSeVoiceCount(const SePool& pool, int64_t heardFrame);
// True while the listener may still hear the voice's sound or its tail.
bool SeVoiceHeld(const SeVoice& v, int64_t heardFrame);
// True when no voice and no tail sounds any more.
bool SeVoicesSilent(const SePool& pool);
// Mixer: tells the others whether a voice sounds, after a render or a rewind.
void PublishSilence(SePool& pool);
// True once the listener hears no voice (as of the latest render).
bool SeVoicesHeardSilent(const SePool& pool, const OutputClock& clock, int rate);

}  // namespace rvz
