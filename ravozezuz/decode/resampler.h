// Streamed stereo rate conversion (libsoxr); a plain copy when the rates match.
#pragma once

#include <soxr.h>

#include <string>

namespace rvz {

struct Resampler {
  soxr_t soxr = nullptr;  // null: rates equal (samples pass through) or unset
  int inRate = 0;         // 0 until a reset succeeds
  int outRate = 0;
  bool used = false;      // whether soxr has been given samples since its reset
};

// Prepares for inRate -> outRate; false with `error` (soxr's text) when soxr
// refuses. A resampler whose reset failed converts nothing: it never passes
// samples through at the wrong rate.
bool ResetResampler(Resampler& r, int inRate, int outRate, std::string& error);
// Whether inRate -> outRate can be converted; false with `error` if not.
bool CanResample(int inRate, int outRate, std::string& error);
void FreeResampler(Resampler& r);

// Converts interleaved stereo. Consumes up to inFrames (count in *consumed)
// and writes up to outCapacity frames; returns the frames written. With
// in == nullptr it drains what the filter still holds (end of the stream).
int Resample(Resampler& r, const float* in, int inFrames, int* consumed, float* out, int outCapacity);

// Output frames that inFrames input frames become (rounded to nearest).
double OutputFramesFor(const Resampler& r, double inFrames);
// How many output frames before the one a change of input stands for can
// show it (the filter's reach ahead); a bound, 0 when samples pass through.
int OutputLookAhead(const Resampler& r);

}  // namespace rvz

#include <vector>

namespace rvz {

// Converts all of `in` (inFrames stereo frames), appending to `out`.
void ResampleAppend(Resampler& r, const float* in, int inFrames, std::vector<float>& out);
// Appends what the filter still holds; the stream then starts afresh.
void DrainAppend(Resampler& r, std::vector<float>& out);

}  // namespace rvz
