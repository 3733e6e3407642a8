/*
 * Checks that a recording sounds as a fixed series of key presses should make it. A table gives
 * the expected level per channel between presses, and the marks say at which frame each stretch
 * begins. Each stretch is trimmed at both ends and measured for level and tone, then the sound
 * effect after the last mark is checked over the music.
 */
#include "heard_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace heard_keys {

namespace {

// A measure of the span as its median over 100 ms windows: a level or pan
// that is wrong shows in every window, while one hiccup of a loaded machine
// (a repeated or skipped block, which shifts the phase, or a period or two
// missed) only in one.
template <typename Measure>
double Steady(capture::Span span, int rate, Measure measure) {
  std::vector<double> values;
  const int64_t window = rate / 10;
  // A remainder shorter than a window is left out: 12000 frames at 48000 Hz give two windows, and
  // the larger value is returned.
  for (int64_t from = span.from; from + window <= span.to; from += window) {
    values.push_back(measure({from, from + window}));
  }
  // A span shorter than one window is measured whole, which also keeps the index below valid.
  if (values.empty()) return measure(span);
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

const std::vector<Stretch>& Stretches() {
  // Order matters: the key in each row leads to the state in the next, and the last row's key
  // starts the effect.
  static const std::vector<Stretch> stretches = {
      {"playing at 80 %", "m", "[KEY] ミュート: ON", kBgmRmsAt80, kBgmRmsAt80},
      {"muted", "m", "[KEY] ミュート: OFF", 0.0, 0.0},
      {"unmuted", "p", "[KEY] パン: 中央 (0.0)", kBgmRmsAt80, kBgmRmsAt80},
      {"pan centre", "p", "[KEY] パン: 右 (+1.0)", kBgmRmsAt80, kBgmRmsAt80},
      {"pan right", "p", "[KEY] パン: 左 (-1.0)", 0.0, kBgmRmsAt80},
      {"pan left", "s", "[KEY] SE 再生 (handle=", kBgmRmsAt80, 0.0},
  };
  return stretches;
}

void ExpectHeard(const capture::Capture& c, const std::vector<int64_t>& marks, int rate,
                 int64_t settle, int64_t lead) {
  // Each stretch ends where the next begins, so the ends are the marks without the first. The min
  // keeps an empty list from stepping past its end; the size check then fails.
  ExpectHeard(c, marks, std::vector<int64_t>(marks.begin() + std::min<size_t>(marks.size(), 1), marks.end()), rate,
              settle, lead);
}

void ExpectHeard(const capture::Capture& c, const std::vector<int64_t>& marks, const std::vector<int64_t>& ended,
                 int rate, int64_t settle, int64_t lead) {
  using capture::Span;
  const std::vector<Stretch>& stretches = Stretches();
  // The extra mark starts the stretch with the effect. A failed ASSERT leaves only this function,
  // and the caller runs on.
  ASSERT_EQ(marks.size(), stretches.size() + 1);
  ASSERT_EQ(ended.size(), stretches.size());
  for (size_t i = 0; i < stretches.size(); ++i) {
    const Stretch& s = stretches[i];
    SCOPED_TRACE(s.state);
    const Span span{marks[i] + settle, ended[i] - lead};
    ASSERT_GT(span.to - span.from, rate / 4) << "stretch too short to measure";
    const double expected[2] = {s.leftRms, s.rightRms};
    for (int channel = 0; channel < 2; ++channel) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      // A relative tolerance would be zero here. The whole span is measured, not the median, so a
      // single burst counts too.
      if (expected[channel] == 0.0) {
        EXPECT_LT(capture::Rms(c, channel, span), 1e-3);
      } else {
        EXPECT_NEAR(Steady(span, rate, [&](Span w) { return capture::Rms(c, channel, w); }), expected[channel],
                    0.04 * expected[channel]);
        // A sine's peak is its RMS times the square root of 2; this catches the right loudness at
        // a wrong pitch.
        EXPECT_NEAR(Steady(span, rate, [&](Span w) { return capture::ToneAmplitude(c, channel, w, kBgmHz, rate); }),
                    expected[channel] * std::sqrt(2.0), 0.05 * expected[channel]);
      }
      EXPECT_LT(capture::ToneAmplitude(c, channel, span, kSeHz, rate), 0.01);  // no SE yet
    }
  }

  const Span withSe{marks.back() + settle, marks.back() + settle + rate / 2};
  ASSERT_LE(withSe.to, c.frames());
  const double seLeft = capture::ToneAmplitude(c, 0, withSe, kSeHz, rate);
  const double seRight = capture::ToneAmplitude(c, 1, withSe, kSeHz, rate);
  EXPECT_GT(seLeft, 0.5 * kSeAmplitude);
  EXPECT_NEAR(seLeft, seRight, 0.05 * seLeft) << "a mono SE sounds centred";
  // The music is still panned left, so it must stay out of the right channel while the effect
  // sounds in both.
  EXPECT_NEAR(capture::ToneAmplitude(c, 0, withSe, kBgmHz, rate), kBgmRmsAt80 * std::sqrt(2.0),
              0.05 * kBgmRmsAt80);
  EXPECT_LT(capture::ToneAmplitude(c, 1, withSe, kBgmHz, rate), 0.01);
}

}  // namespace heard_keys
