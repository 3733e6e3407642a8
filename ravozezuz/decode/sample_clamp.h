// Every sample handed on, to the device or to the SE cache, is finite and
// within [-1, 1].
#pragma once

namespace rvz {

// Limits every sample to [-1, 1]; NaN becomes silence (std::clamp would
// pass it through).
inline void ClampSamples(float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const float x = samples[i];
    samples[i] = x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);
  }
}

}  // namespace rvz
