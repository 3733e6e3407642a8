// Reading a recording of the sink's monitor (raw interleaved float32
// stereo) and measuring stretches of it per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct Capture {
  std::vector<float> samples;  // interleaved left, right
  int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

bool ReadCapture(const std::string& path, Capture* out);

// Frames written so far, from the file's size (0 when it does not exist yet).
int64_t FramesWritten(const std::string& path);

struct Span {
  int64_t from, to;  // frames, [from, to)
};

// Root mean square of one channel (0 left, 1 right) over the span.
double Rms(const Capture& c, int channel, Span span);

// Amplitude of the sinusoid at `hz` in one channel over the span (one DFT
// bin, Goertzel): a sine of amplitude a reads about a.
double ToneAmplitude(const Capture& c, int channel, Span span, double hz, int rate);

// Largest jump between neighbouring samples of one channel: a cut or a
// step in gain without a ramp shows as one far above the music's own.
double MaxStep(const Capture& c, int channel, Span span);

// The largest jump above `bound` (0 when none) that is a click of the mix,
// not of the machine on the way to the recording: where the level (RMS over
// 20 ms) is the same on both sides of the jump, past a run of exact silence
// shorter than 100 ms if there is one, a block was dropped or repeated (the
// tone's phase jumps) or a period went missing. Those are dropouts, which
// the bench counts; a change of gain, pan or voices without a ramp changes
// the level and is still found.
double LargestClick(const Capture& c, int channel, Span span, int rate, double bound);

// Frames of the longest run in the span where both channels stay below
// `level`.
int64_t LongestQuiet(const Capture& c, Span span, float level);

// The sample rate at which a sine heard in the span has frequency `hz`,
// from its zero crossings in the left channel.
double RateFromTone(const Capture& c, Span span, double hz);

}  // namespace capture
