// Ties the wall clock of a run to the frames heard: each segment's mark (SE
// 0 played alone after InternalInit) starts at its onset in the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "performer.h"
#include "recording.h"

namespace listening {

struct Segment {
  int index = 0;
  int64_t onsetFrame = 0;  // the mark's first sound
  double markMs = 0;       // when its call returned
  int64_t fromFrame = 0, toFrame = 0;  // the frames this segment answers for
  const std::vector<float>* samples = nullptr;

  double MsAt(int64_t frame) const { return markMs + static_cast<double>(frame - onsetFrame) * 1000.0 / 48000; }
  int64_t FrameAt(double ms) const { return onsetFrame + static_cast<int64_t>((ms - markMs) * 48000 / 1000); }
};

// Empty when a mark is not found.
std::vector<Segment> Align(const Performance& run, const Recording& recording);

}  // namespace listening
