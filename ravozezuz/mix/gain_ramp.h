// A gain that moves linearly to its target over a number of frames of the
// sample clock. Serves both the short anti-click ramps and the fades.
#pragma once

#include <cstdint>

namespace rvz {

struct GainRamp {
  float value = 1;
  float target = 1;
  float step = 0;
  int64_t remaining = 0;
};

// Heads for `target`, arriving after `frames` frames (at least one).
inline void RampTo(GainRamp& r, float target, int64_t frames) {
  if (frames < 1) frames = 1;
  r.target = target;
  r.remaining = frames;
  r.step = (target - r.value) / static_cast<float>(frames);
}

// Like RampTo, but leaves a ramp already heading for `target` alone.
inline void RampToward(GainRamp& r, float target, int64_t frames) {
  if (r.target != target) RampTo(r, target, frames);
}

inline void JumpTo(GainRamp& r, float value) {
  r.value = r.target = value;
  r.step = 0;
  r.remaining = 0;
}

// The gain for the current frame; then moves one frame on.
inline float NextGain(GainRamp& r) {
  const float g = r.value;
  if (r.remaining > 0) {
    if (--r.remaining == 0) {
      r.value = r.target;
    } else {
      r.value += r.step;
    }
  }
  return g;
}

inline bool Settled(const GainRamp& r) { return r.remaining == 0; }

}  // namespace rvz
