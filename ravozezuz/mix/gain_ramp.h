// A gain that moves linearly to its target over a number of frames of the
// sample clock. Serves both the short anti-click ramps and the fades.
//
// Each frame's gain is worked out from its index in double, not by adding a
// step to a float: a float just under 1 stops moving once the step is below
// half its spacing (a fade-out of 700 s at 48 kHz never leaves 1.0), and
// shorter long fades drift from rounding on every frame. Fades of up to
// INT32_MAX ms at 384 kHz stay exact, one way, and end on their target.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rvz {

// A plain record: the mix history copies it.
struct GainRamp {
  float value = 1;        // the gain of the next frame
  float target = 1;
  int64_t remaining = 0;  // frames until the gain is at the target
  int64_t length = 0;     // frames of the whole ramp
  double from = 1;        // the gain it started at
  double step = 0;        // (target - from) / length
};

// Heads for `target`, arriving after `frames` frames (at least one).
inline void RampTo(GainRamp& r, float target, int64_t frames) {
  if (frames < 1) frames = 1;
  r.target = target;
  r.remaining = frames;
  r.length = frames;
  r.from = r.value;
  r.step = (static_cast<double>(target) - r.from) / static_cast<double>(frames);
}

// Like RampTo, but leaves a ramp already heading for `target` alone.
inline void RampToward(GainRamp& r, float target, int64_t frames) {
  if (r.target != target) RampTo(r, target, frames);
}

inline void JumpTo(GainRamp& r, float value) {
  r.value = r.target = value;
  r.remaining = 0;
  r.length = 0;
  r.from = value;
  r.step = 0;
}

// Moves `frames` frames on (at least one is sensible).
inline void AdvanceGain(GainRamp& r, int64_t frames) {
  if (r.remaining <= 0) return;
  if (frames >= r.remaining) {
    r.remaining = 0;
    r.value = r.target;
    return;
  }
  r.remaining -= frames;
  const double g = r.from + r.step * static_cast<double>(r.length - r.remaining);
  const double to = r.target;
  r.value = static_cast<float>(std::clamp(g, std::min(r.from, to), std::max(r.from, to)));
}

// The gain for the current frame; then moves one frame on.
inline float NextGain(GainRamp& r) {
  const float g = r.value;
  AdvanceGain(r, 1);
  return g;
}

inline bool Settled(const GainRamp& r) { return r.remaining == 0; }

}  // namespace rvz
