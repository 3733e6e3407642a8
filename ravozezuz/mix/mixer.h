// The mixer: the BGM voices, the SE pool and the lock they are mixed under,
// and RenderMix, which turns them into the stereo mix. RenderMix runs on the
// output's thread (or the caller's, for offline rendering) under the mix
// lock: no file I/O, no allocation, no waiting on other threads. What adds,
// removes or loads voices is the engine's (engine.h), above this room.
//
// With decoderThreads = false nothing runs in the background: RenderMix
// decodes what it needs on the calling thread first, so the result does not
// depend on timing. With decoderThreads = true (the audio device's case)
// each voice decodes ahead on a thread of its own and RenderMix never waits
// for it; a decoder that falls behind is heard as silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mix/bgm_voice.h"
#include "mix/event_queue.h"
#include "mix/mix_history.h"
#include "mix/output_clock.h"
#include "mix/se_pool.h"

namespace rvz {

// The mix rate when no device chose one.
constexpr int kDefaultMixRate = 48000;

// Anti-click ramp for every change of gain or state.
constexpr int kRampMs = 5;

struct MixerOptions {
  int mixRate = kDefaultMixRate;
  bool decoderThreads = false;
};

struct Mixer {
  int mixRate = kDefaultMixRate;
  bool decoderThreads = false;
  // Held by RenderMix for a whole render and, briefly, by the calls that
  // change which voices exist or sound. With decoder threads nothing
  // decodes under it; offline (decoderThreads = false) RenderMix itself
  // decodes under it, since then no other thread waits on the mix. Files
  // are never opened under it.
  std::mutex mixLock;
  std::vector<std::unique_ptr<BgmVoice>> players;  // under mixLock
  SePool sePool;                                   // voices under mixLock
  OutputClock clock;
  // The output frame the next render starts at: clock.mixedFrames, or
  // before it after a rewind (rewind.h).
  int64_t renderFrame = 0;                         // under mixLock
  // A voice's decoder, or an SE's, fell behind (it was heard as silence)
  // since the output last asked (MixAwaitsDecoder).
  bool decoderBehind = false;                      // under mixLock
  MixHistory history;                              // under mixLock
  MixEvents events;  // mixer's part under mixLock (event_queue.h)
  // On top of every BGM voice's own volume (the caller's; 1 until set).
  std::atomic<float> bgmMasterVolume{1.0f};
  // Renders finished, counted after their voices' silence is published.
  std::atomic<uint64_t> renders{0};
};

std::unique_ptr<Mixer> CreateMixer(const MixerOptions& options);

// Writes `frames` frames of the mix (interleaved stereo float, [-1, 1]) to
// `out`, holding the mix lock throughout. The audio device's callback calls
// it; so can anyone, with no device. Offline (no decoder threads) it
// decodes what it needs on the calling thread first.
void RenderMix(Mixer& m, float* out, int frames);
// The same, for a caller that holds the mix lock.
void RenderMixHeld(Mixer& m, float* out, int frames);

// True when something is meant to sound: a BGM voice playing (muted or
// not) or an SE voice active. Takes the mix lock.
bool MixerHasVoicesOn(Mixer& m);

// Adds `frames` frames of the voice to `out` (interleaved stereo), the first
// of them output frame `atFrame`, at its volume times `masterVolume`, and
// publishes the position heard. Returns the frames covered: fewer than
// `frames` only when the decoder is behind (the rest stays silent). With
// `events`, what happens (an end, a loop, a fade's end) is recorded there.
int MixPlayer(BgmVoice& p, float* out, int frames, int mixRate, int64_t atFrame, MixEvents* events = nullptr,
              float masterVolume = 1.0f);

}  // namespace rvz
