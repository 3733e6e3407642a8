// Measures taken on rendered or recorded samples, one channel of an
// interleaved buffer at a time (a mono buffer is one channel of one).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace levels {

// Frames [from, to) of one channel of `channels` interleaved.
struct ChannelSpan {
  const std::vector<float>& samples;
  size_t channels = 1;
  size_t channel = 0;
  size_t from = 0;
  size_t to = SIZE_MAX;  // clipped to the buffer's end

  // The span's samples in order, widened.
  std::vector<double> Values() const {
    const size_t end = std::min(to, samples.size() / channels);
    std::vector<double> values;
    for (size_t at = from * channels + channel; at < end * channels; at += channels) {
      values.push_back(samples[at]);
    }
    return values;
  }
};

// Root mean square; 0 for an empty span.
inline double Rms(const ChannelSpan& span) {
  const std::vector<double> v = span.Values();
  double sum = 0;
  for (double x : v) sum += x * x;
  return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

inline double Peak(const ChannelSpan& span) {
  double peak = 0;
  for (double x : span.Values()) peak = std::max(peak, std::fabs(x));
  return peak;
}

// Largest jump between neighbouring samples: a cut or a step in gain
// without a ramp shows as one far above the signal's own.
inline double MaxStep(const ChannelSpan& span) {
  const std::vector<double> v = span.Values();
  double step = 0;
  for (size_t i = 1; i < v.size(); ++i) step = std::max(step, std::fabs(v[i] - v[i - 1]));
  return step;
}

}  // namespace levels
