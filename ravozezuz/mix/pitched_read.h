// Reading a sound effect at a fractional frame, for a voice played at
// another rate (its pitch): a windowed-sinc interpolation straight from the
// decoded sample, which is all in memory. Nothing is kept between frames,
// so what a voice has made of its sound is its position and its rate alone:
// the mix history copies those, and mixing again after a rewind makes the
// same samples as the first time (a streaming resampler's filter state
// could not be taken back). Played faster, the filter's cut-off follows the
// rate down, so nothing above the new Nyquist folds back.
#pragma once

#include <cstdint>

namespace rvz {

// Zero crossings of the filter on each side at the sample's own rate.
constexpr int kPitchTaps = 12;

// How many frames past `position` a read at `rate` may look.
inline int64_t PitchedReach(double rate) {
  return static_cast<int64_t>(kPitchTaps * (rate > 1 ? rate : 1.0)) + 2;
}

// The stereo frame at `position + fraction` of `frames` (interleaved,
// `count` frames; outside them silence), band-limited for playback at
// `rate` times the sample's own.
void ReadPitched(const float* frames, int64_t count, int64_t position, double fraction, double rate, float& left,
                 float& right);

}  // namespace rvz
