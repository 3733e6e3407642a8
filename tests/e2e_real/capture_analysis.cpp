/*
 * Loads a recording into memory and measures stretches of it. The loops here index interleaved
 * samples as 2 * frame + channel with no bounds check, so a span must lie inside the recording.
 * The click search combines two measures: it finds a large jump, then compares the RMS level on
 * either side of it.
 */
#include "capture_analysis.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "levels.h"

namespace capture {

bool ReadCapture(const std::string& path, Capture* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const auto bytes = std::filesystem::file_size(path);
  // Keeps whole stereo frames only, as the file may end inside one: 23 bytes hold 5 floats, of
  // which 4 are kept.
  out->samples.resize(bytes / sizeof(float) / 2 * 2);
  in.read(reinterpret_cast<char*>(out->samples.data()),
          static_cast<std::streamsize>(out->samples.size() * sizeof(float)));
  // A short read sets the stream's fail state and gives false; an empty file succeeds with no
  // samples.
  return static_cast<bool>(in);
}

int64_t FramesWritten(const std::string& path) {
  // With an error code, file_size does not throw, so a file not yet there counts as 0 frames.
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(bytes / (2 * sizeof(float)));
}

namespace {

levels::ChannelSpan Of(const Capture& c, int channel, Span span) {
  return {c.samples, 2, static_cast<size_t>(channel), static_cast<size_t>(span.from),
          static_cast<size_t>(span.to)};
}

}  // namespace

double Rms(const Capture& c, int channel, Span span) { return levels::Rms(Of(c, channel, span)); }

double ToneAmplitude(const Capture& c, int channel, Span span, double hz, int rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (int64_t i = span.from; i < span.to; ++i) {
    const double s0 = c.samples[static_cast<size_t>(2 * i + channel)] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const auto n = static_cast<double>(span.to - span.from);
  // A sine of amplitude a over n frames gives a root of about a * n / 2, hence the factor 2 / n:
  // 0.5 over 4800 frames gives 1200, and back to 0.5. Rounding can push a tiny power below zero,
  // which sqrt must not see.
  return n > 0 ? 2.0 * std::sqrt(std::max(power, 0.0)) / n : 0.0;
}

double MaxStep(const Capture& c, int channel, Span span) {
  return levels::MaxStep(Of(c, channel, span));
}

namespace {

float At(const Capture& c, int channel, int64_t frame) {
  return c.samples[static_cast<size_t>(2 * frame + channel)];
}

// The level of `window` frames before `frame`, or after it, past a run of
// exact silence of less than `gap` frames; 0 when the silence runs longer.
double LevelBefore(const Capture& c, int channel, Span span, int64_t frame, int64_t window, int64_t gap) {
  // Steps back over exact zeros, so a jump out of a short hole is compared with the sound before
  // the hole.
  int64_t k = frame;
  while (k > span.from && At(c, channel, k - 1) == 0.0f && frame - k < gap) --k;
  if (frame - k >= gap) return 0.0;
  return Rms(c, channel, {std::max(span.from, k - window), k});
}

double LevelAfter(const Capture& c, int channel, Span span, int64_t frame, int64_t window, int64_t gap) {
  int64_t k = frame;
  while (k < span.to && At(c, channel, k) == 0.0f && k - frame < gap) ++k;
  if (k - frame >= gap) return 0.0;
  return Rms(c, channel, {k, std::min(span.to, k + window)});
}

}  // namespace

double LargestClick(const Capture& c, int channel, Span span, int rate, double bound) {
  const int64_t window = rate / 50;  // 20 ms
  const int64_t gap = rate / 10;     // 100 ms
  double largest = 0.0;
  for (int64_t i = span.from + 1; i < span.to; ++i) {
    const double step = std::fabs(double{At(c, channel, i)} - At(c, channel, i - 1));
    // Only a step above the largest accepted so far needs the costlier level check.
    if (step <= std::max(largest, bound)) continue;
    const double before = LevelBefore(c, channel, span, i, window, gap);
    const double after = LevelAfter(c, channel, span, i, window, gap);
    // Levels 0.28 and 0.27 differ by less than 15 %, so the jump is a dropout; 0.28 and 0.14 make
    // a click. When either side is at or below 0.02, the jump counts whatever the levels.
    if (std::fabs(before - after) <= 0.15 * std::max(before, after) && std::min(before, after) > 0.02) continue;
    largest = step;
  }
  return largest;
}

int64_t LongestQuiet(const Capture& c, Span span, float level) {
  int64_t longest = 0, run = 0;
  for (int64_t i = span.from; i < span.to; ++i) {
    const size_t at = static_cast<size_t>(2 * i);
    run = std::fabs(c.samples[at]) < level && std::fabs(c.samples[at + 1]) < level ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

double RateFromTone(const Capture& c, Span span, double hz) {
  int64_t first = -1, last = -1, crossings = 0;
  for (int64_t i = span.from + 1; i < span.to; ++i) {
    const float a = c.samples[static_cast<size_t>(2 * (i - 1))];
    const float b = c.samples[static_cast<size_t>(2 * i)];
    if (a < 0.0f && b >= 0.0f) {  // upward crossings: one per cycle
      if (first < 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // N crossings enclose N - 1 cycles: 441 of them over 48000 frames at 440 Hz give 48000.
  const double samplesPerCycle = static_cast<double>(last - first) / static_cast<double>(crossings - 1);
  return samplesPerCycle * hz;
}

}  // namespace capture
