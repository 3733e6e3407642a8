// Any Vorbis channel layout (1 to 8 channels) to stereo.
#pragma once

#include <array>

namespace rvz {

constexpr int kMaxChannels = 8;

// Per input channel, its weight in the left and right output.
struct DownmixMatrix {
  int channels = 0;
  std::array<float, kMaxChannels> left{};
  std::array<float, kMaxChannels> right{};
};

// The matrix for Vorbis's channel order. Mono goes to both sides unchanged,
// stereo passes through; wider layouts take centre and surrounds at -3 dB,
// drop LFE, and are scaled so that no output can exceed full scale.
// channels outside 1..8 give an empty matrix (channels = 0).
DownmixMatrix MakeDownmix(int channels);

// Mixes `frames` frames of planar input (pcm[channel][frame], as ov_read_float
// gives them) into interleaved stereo `out` (2 * frames floats).
void ApplyDownmix(const DownmixMatrix& m, float* const* pcm, int frames, float* out);

}  // namespace rvz
