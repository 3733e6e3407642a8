#include "alignment.h"

#include <algorithm>
#include <cmath>

namespace listening {

namespace {

constexpr float kOnsetLevel = 0.02f;  // well above the silence before, a few samples into the ramp
constexpr int64_t kQuietBeforeFrames = 96;  // 2 ms: far longer than a sine's zero crossing
constexpr double kPriorMarginMs = 500;      // half the stream's settling time (performer.cpp)

// The first sound after a quiet of kQuietBeforeFrames (a file's start
// counts as quiet).
int64_t Onset(const std::vector<float>& samples, int64_t from) {
  int64_t quiet = from <= 0 ? kQuietBeforeFrames : 0;
  for (int64_t f = std::max<int64_t>(0, from); f < static_cast<int64_t>(samples.size() / 2); ++f) {
    const bool loud = std::fabs(samples[2 * f]) > kOnsetLevel || std::fabs(samples[2 * f + 1]) > kOnsetLevel;
    if (loud && quiet >= kQuietBeforeFrames) return f;
    quiet = loud ? 0 : quiet + 1;
  }
  return -1;
}

}  // namespace

std::vector<Segment> Align(const Performance& run, const Recording& recording) {
  std::vector<Segment> segments;
  const bool shared = recording.output() != Output::kWav;
  for (size_t s = 0; s < run.marks.size(); ++s) {
    Segment seg;
    seg.index = static_cast<int>(s);
    seg.samples = &recording.Samples(seg.index);
    seg.markMs = run.marks[s].ms;
    // On a shared recording, after the previous segment's last sound: its
    // FinalizeAll is heard out long before the settled stream's mark, whose
    // latency may differ from the stream's before by a period or more.
    int64_t from = shared ? run.marks[s].searchFromFrame - kQuietBeforeFrames : 0;
    if (shared && !segments.empty()) from = std::max(from, segments.back().FrameAt(run.marks[s].ms - kPriorMarginMs));
    seg.onsetFrame = Onset(*seg.samples, from);
    if (seg.onsetFrame < 0) return {};
    seg.fromFrame = shared && !segments.empty() ? seg.onsetFrame - kQuietBeforeFrames / 2 : 0;
    seg.toFrame = static_cast<int64_t>(seg.samples->size() / 2);
    if (shared && !segments.empty()) segments.back().toFrame = seg.fromFrame;
    segments.push_back(seg);
  }
  return segments;
}

}  // namespace listening
