// The SE voices turned into sound: each at its volume, balance and pitch
// (every change ramped), starting on its output frame, fading when stopped.
// Under the mix lock, on the output's thread: no allocation, no waiting.
#pragma once

#include <cstdint>

#include "mix/event_queue.h"
#include "mix/se_pool.h"

namespace rvz {

// Adds the sounding SE voices to `out` (interleaved stereo, from output
// frame `at`), recording the ends of sounds in `events` when given. False
// when a sound still being decoded ran out of frames (it goes on from there
// later).
bool MixSeVoices(SePool& pool, float* out, int frames, int rampFrames, int64_t at, MixEvents* events = nullptr);

// The sample frames the sound must have decoded past where it is for
// `outFrames` more frames of output.
int64_t SeFramesNeeded(const SeSound& s, int64_t outFrames);

}  // namespace rvz
