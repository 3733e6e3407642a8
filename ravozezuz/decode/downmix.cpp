/*
 * Folds Vorbis channels into stereo in two steps: MakeDownmix works out a weight per channel and
 * side, and ApplyDownmix sums the samples with them. Row channels - 1 of the layout table tells
 * which speaker each channel index stands for, so its order must match the decoder's.
 */
#include "decode/downmix.h"

#include <cmath>

namespace rvz {

namespace {

enum Speaker { FL, FR, C, LFE, SL, SR, RL, RR, RC };

// Vorbis I channel order (section 4.3.9 of the format).
constexpr Speaker kLayouts[kMaxChannels][kMaxChannels] = {
    {C},
    {FL, FR},
    {FL, C, FR},
    {FL, FR, RL, RR},
    {FL, C, FR, RL, RR},
    {FL, C, FR, RL, RR, LFE},
    {FL, C, FR, SL, SR, RC, LFE},
    {FL, C, FR, SL, SR, RL, RR, LFE},
};

constexpr float kMinus3dB = 0.70710678f;

void Weights(Speaker s, float& l, float& r) {
  switch (s) {
    case FL: l = 1, r = 0; break;
    case FR: l = 0, r = 1; break;
    case C: l = r = kMinus3dB; break;
    case LFE: l = r = 0; break;
    case SL: case RL: l = kMinus3dB, r = 0; break;
    case SR: case RR: l = 0, r = kMinus3dB; break;
    case RC: l = r = 0.5f; break;
  }
}

}  // namespace

DownmixMatrix MakeDownmix(int channels) {
  DownmixMatrix m;
  if (channels < 1 || channels > kMaxChannels) return m;
  m.channels = channels;
  if (channels == 1) {
    m.left[0] = m.right[0] = 1;  // centred, not attenuated
    return m;
  }
  float sumL = 0, sumR = 0;
  for (int c = 0; c < channels; ++c) {
    Weights(kLayouts[channels - 1][c], m.left[c], m.right[c]);
    sumL += m.left[c];
    sumR += m.right[c];
  }
  // The worst case is every channel at full scale at once. Six channels sum to 1 + 0.7071 + 0.7071
  // = 2.4142 per side, so the scale is about 0.4142; stereo sums to 1 and keeps its weights. One
  // scale for both sides keeps the balance.
  const float scale = 1.0f / std::fmax(1.0f, std::fmax(sumL, sumR));
  for (int c = 0; c < channels; ++c) {
    m.left[c] *= scale;
    m.right[c] *= scale;
  }
  return m;
}

void ApplyDownmix(const DownmixMatrix& m, float* const* pcm, int frames, float* out) {
  if (m.channels == 1) {
    for (int i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = pcm[0][i];
    return;
  }
  if (m.channels == 2) {
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = pcm[0][i];
      out[2 * i + 1] = pcm[1][i];
    }
    return;
  }
  // An empty matrix (channels = 0) also lands here: pcm is not read and the output is silence.
  for (int i = 0; i < frames; ++i) {
    float l = 0, r = 0;
    for (int c = 0; c < m.channels; ++c) {
      l += m.left[c] * pcm[c][i];
      r += m.right[c] * pcm[c][i];
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
}

}  // namespace rvz
