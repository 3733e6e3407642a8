#include "mix/pitched_read.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace rvz {

namespace {

constexpr int kStepsPerTap = 512;
constexpr double kKaiserBeta = 8.6;  // stop band about -85 dB
using Kernel = std::array<float, kPitchTaps * kStepsPerTap + 2>;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// sinc(x) under a Kaiser window, for x in [0, kPitchTaps], at fine steps
// (read between them linearly); 0 past the end.
Kernel MakeKernel() {
  Kernel k{};
  const double norm = BesselI0(kKaiserBeta);
  for (int i = 0; i <= kPitchTaps * kStepsPerTap; ++i) {
    const double x = static_cast<double>(i) / kStepsPerTap;
    const double sinc = i == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = x / kPitchTaps;
    // Whole zero crossings exactly 0, so a read on a frame is that frame.
    k[static_cast<size_t>(i)] =
        i % kStepsPerTap == 0 && i != 0 ? 0.0f
                                        : static_cast<float>(sinc * BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - w * w))) / norm);
  }
  return k;
}

// Built when the library loads, never in the mix.
const Kernel kKernel = MakeKernel();

float KernelAt(double x) {
  const double t = x * kStepsPerTap;
  const auto i = static_cast<size_t>(t);
  if (i >= kKernel.size() - 1) return 0.0f;
  const float f = static_cast<float>(t - static_cast<double>(i));
  return kKernel[i] + f * (kKernel[i + 1] - kKernel[i]);
}

}  // namespace

void ReadPitched(const float* frames, int64_t count, int64_t position, double fraction, double rate, float& left,
                 float& right) {
  // Faster than its own rate, the cut-off drops with it.
  const double scale = rate > 1 ? 1 / rate : 1.0;
  const double reach = kPitchTaps / scale;
  const int64_t from = std::max<int64_t>(0, position - static_cast<int64_t>(std::floor(reach - fraction)));
  const int64_t to = std::min<int64_t>(count - 1, position + static_cast<int64_t>(std::floor(reach + fraction)));
  double l = 0, r = 0;
  for (int64_t n = from; n <= to; ++n) {
    const double distance = std::fabs(static_cast<double>(n - position) - fraction);
    const double w = KernelAt(distance * scale);
    l += frames[2 * n] * w;
    r += frames[2 * n + 1] * w;
  }
  left = static_cast<float>(l * scale);
  right = static_cast<float>(r * scale);
}

}  // namespace rvz
