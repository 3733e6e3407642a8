/*
 * Holds a recorded performance against what should have been heard and reports departures as
 * violations with their times. CheckAll first makes sure that the alignment gave as many segments
 * as the run has marks, since checks look segments up by index, then runs the table from
 * Invariants() and returns the thinned findings in time order. The step, silence and range checks
 * walk single frames through ForEachFrame; fades, SE voices and the sweep's position are read from
 * short windows of samples. The checks keep no state between them: each reads the same Heard and
 * appends to its own list.
 */
#include "invariants.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>

#include "alignment.h"

namespace listening {

namespace {

// Per sample, not per window: a sine passes under this at its zero crossings too, so CheckSilence
// counts how long the samples stay there. At 440 Hz and amplitude 0.5 the wave moves about 0.029 a
// frame near zero, far over the threshold.
constexpr double kSilence = 1e-4;
constexpr double kGapMs = 3;            // silence this long where the BGM must sound is a dropout
constexpr double kSeekGapMs = 10;       // a seek's ramped gap may be this long
constexpr double kStepSlack = 1.1;      // resampler and rounding on top of the voices' bounds
// Added after the slack, so it is the whole bound where no voice may sound: 0 x 1.1 + 0.002.
constexpr double kStepFloor = 0.002;
constexpr double kFadeWindowMs = 50;
constexpr double kFadeTolerance = 0.01;  // of full gain, plus the fade's travel over the reaction window
constexpr double kSeOverFade = 0.05;    // SE level above which a fade's tone is not read
constexpr double kSeShown = 0.5;         // an SE voice sounding reads at least this share of its level
constexpr double kPositionSlackMs = 30;  // on top of the reaction window, for the sweep's reading

// Four significant digits, not decimals: 0.123456 gives 0.1235, and 12345.6 gives 1.235e+04.
std::string Format(double value) {
  std::ostringstream text;
  text.precision(4);
  text << value;
  return text.str();
}

// Aligns again at every call. A caller using SegmentOf must keep the returned vector alive, as
// that hands out pointers into it.
std::vector<Segment> SegmentsOf(const Heard& h) { return Align(h.run, h.recording); }

// Each frame of every segment with its wall-clock millisecond.
template <typename F>
void ForEachFrame(const Heard& h, F f) {
  for (const Segment& seg : SegmentsOf(h)) {
    const std::vector<float>& x = *seg.samples;
    // Frame 0 is left out because CheckSteps reads the frame before the one it is given.
    for (int64_t frame = std::max<int64_t>(1, seg.fromFrame); frame < seg.toFrame; ++frame) {
      // The result indexes the expectation's per-millisecond vectors directly, so a frame from
      // before the run's start is taken as millisecond 0.
      const int64_t ms = std::max<int64_t>(0, static_cast<int64_t>(std::floor(seg.MsAt(frame))));
      if (ms >= h.expected.Size()) break;  // nothing is expected after it
      f(x, frame, ms, seg);
    }
  }
}

// Amplitude of the sine at `hz` in frames [from, to) of one channel (a
// Hann-windowed DFT bin: other tones a few bins away do not leak in).
double ToneLevel(const std::vector<float>& x, int channel, int64_t from, int64_t to, double hz) {
  from = std::max<int64_t>(0, from);
  to = std::min<int64_t>(to, static_cast<int64_t>(x.size() / 2));
  // Too short to read a tone from. The 0 looks like silence to the callers, so their windows are
  // kept far longer: 960 frames for SEs, 2400 for fades.
  if (to - from < 16) return 0;
  std::complex<double> sum = 0;
  double weight = 0;
  const double n = static_cast<double>(to - from);
  for (int64_t i = from; i < to; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - from) / n);
    sum += w * static_cast<double>(x[2 * i + channel]) * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / 48000);
    weight += w;
  }
  // A sine of amplitude A splits between a positive and a negative frequency, so its bin sums to A
  // / 2 x weight; twice the sum over the weight gives A back, whatever the window's length.
  return 2 * std::abs(sum) / weight;
}

// The frequency of a lone sine over frames [from, to) of one channel, from
// its rising zero crossings; 0 when there are too few.
double Frequency(const std::vector<float>& x, int channel, int64_t from, int64_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (int64_t i = std::max<int64_t>(1, from); i < std::min<int64_t>(to, static_cast<int64_t>(x.size() / 2)); ++i) {
    const double a = x[2 * (i - 1) + channel], b = x[2 * i + channel];
    if (a < 0 && b >= 0) {
      // The crossing's place between two samples, on a straight line: a = -0.1 and b = 0.3 give
      // 0.25 of a frame after i - 1. The condition above keeps a - b below zero, so the division
      // holds.
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  // N crossings span N - 1 cycles: three of them over 480 frames are 2 x 48000 / 480 = 200 Hz.
  return crossings >= 3 ? (crossings - 1) * 48000.0 / (last - first) : 0;
}

void CheckSteps(const Heard& h, std::vector<Violation>& out) {
  ForEachFrame(h, [&](const std::vector<float>& x, int64_t f, int64_t ms, const Segment&) {
    const double bound = h.expected.stepBound[ms] * kStepSlack + kStepFloor;
    for (int ch = 0; ch < 2; ++ch) {
      const double step = std::fabs(static_cast<double>(x[2 * f + ch]) - x[2 * (f - 1) + ch]);
      if (step > bound) {
        out.push_back({"step", static_cast<double>(ms),
                       "channel " + std::to_string(ch) + ": " + Format(step) + " > bound " + Format(bound)});
      }
    }
  });
}

void CheckSilence(const Heard& h, std::vector<Violation>& out) {
  for (int ch = 0; ch < 2; ++ch) {
    int64_t run = 0, runStartMs = 0;
    bool seekInRun = false;
    ForEachFrame(h, [&](const std::vector<float>& x, int64_t f, int64_t ms, const Segment& seg) {
      const bool quiet = std::fabs(x[2 * f + ch]) < kSilence && h.expected.mustSound[ch][ms];
      if (quiet) {
        if (run == 0) runStartMs = ms, seekInRun = false;
        seekInRun = seekInRun || h.expected.seekNear[ms];
        ++run;
      }
      // The segment's last frame closes a run as well, so that silence is not joined to that of
      // the next segment.
      const bool over = !quiet || f + 1 == seg.toFrame;
      if (over && run > 0) {
        const double lengthMs = static_cast<double>(run) * 1000 / 48000;
        // At 48 kHz 3 ms are 144 frames, so 143 quiet ones pass and 144 are reported. One frame
        // near a seek gives the whole run the longer limit, 480 frames.
        if (lengthMs >= (seekInRun ? kSeekGapMs : kGapMs)) {
          out.push_back({"silence", static_cast<double>(runStartMs),
                         "channel " + std::to_string(ch) + ": " + Format(lengthMs) + " ms silent" +
                             (seekInRun ? " at a seek" : "")});
        }
        run = 0;
      }
    });
  }
}

void CheckRange(const Heard& h, std::vector<Violation>& out) {
  ForEachFrame(h, [&](const std::vector<float>& x, int64_t f, int64_t ms, const Segment&) {
    for (int ch = 0; ch < 2; ++ch) {
      const float v = x[2 * f + ch];
      // NaN compares false with everything, so the magnitude test alone would let it through.
      if (!std::isfinite(v) || std::fabs(v) > 1.0f) out.push_back({"range", static_cast<double>(ms), Format(v)});
    }
  });
}

const Segment* SegmentOf(const std::vector<Segment>& segments, int index) {
  return index >= 0 && static_cast<size_t>(index) < segments.size() ? &segments[index] : nullptr;
}

// Whether the segment's recording holds [fromMs, toMs) whole.
bool Recorded(const Segment& seg, double fromMs, double toMs) {
  return seg.FrameAt(fromMs) >= seg.fromFrame && seg.FrameAt(toMs) <= seg.toFrame;
}

float MaxIn(const std::vector<float>& v, double fromMs, double toMs) {
  float top = 0;
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(fromMs));
       i < std::min<int64_t>(static_cast<int64_t>(v.size()), static_cast<int64_t>(toMs) + 1); ++i) {
    top = std::max(top, v[i]);
  }
  return top;
}

void CheckFades(const Heard& h, std::vector<Violation>& out) {
  const std::vector<Segment> segments = SegmentsOf(h);
  for (const FadeSpan& fade : h.expected.fades) {
    const Segment* seg = SegmentOf(segments, h.run.issued[fade.issued].segment);
    if (!seg) continue;
    // Read on the louder channel, and not at all when that is faint: the gain is the tone divided
    // by this level, which would blow up small errors.
    const int ch = fade.level[0] >= fade.level[1] ? 0 : 1;
    if (fade.level[ch] < 0.1) continue;
    const double travelPerMs = std::fabs(fade.gain1 - fade.gain0) / fade.lengthMs;
    // Falling from 1 to 0 over 1000 ms travels 0.001 per ms; with 80 ms of reaction in all and the
    // 50 ms window the tolerance is 0.01 + 0.001 x 130 = 0.14. The length must be above 0.
    const double tolerance =
        kFadeTolerance + fade.gain0Slack + travelPerMs * (h.reaction.earlyMs + h.reaction.lateMs + kFadeWindowMs);
    // A fade between equal gains counts as falling, so a rise beyond the tolerance is what gets
    // reported for it.
    const double direction = fade.gain1 > fade.gain0 ? 1 : -1;
    double previous = -1;
    for (double at = fade.fromMs; at + kFadeWindowMs <= fade.toMs && Recorded(*seg, at, at + kFadeWindowMs);
         at += kFadeWindowMs) {
      const double mid = at + kFadeWindowMs / 2;
      // SE voices of any weight may clip the sum and leak into the tone.
      if (MaxIn(h.expected.seLevel, at, at + kFadeWindowMs) > kSeOverFade) continue;
      const double expected =
          fade.gain0 + (fade.gain1 - fade.gain0) * std::clamp((mid - fade.startMs) / fade.lengthMs, 0.0, 1.0);
      // 440 is the frequency MakeFixtures gives the sine BGM; the two must change together.
      const double gain =
          ToneLevel(*seg->samples, ch, seg->FrameAt(at), seg->FrameAt(at + kFadeWindowMs), 440) / fade.level[ch];
      const std::string what = "fade " + Format(fade.gain0) + " -> " + Format(fade.gain1) + " over " +
                               Format(fade.lengthMs) + " ms: gain ";
      if (std::fabs(gain - expected) > tolerance) {
        out.push_back({"fade", mid, what + Format(gain) + ", expected " + Format(expected)});
        break;
      }
      // Compared with the last window read, which may lie further back when SEs made the loop skip
      // some. A gain is never negative, so -1 stands for no window yet.
      if (previous >= 0 && (gain - previous) * direction < -kFadeTolerance) {
        out.push_back({"fade", mid, what + "turned back from " + Format(previous) + " to " + Format(gain)});
        break;
      }
      previous = gain;
    }
  }
}

void CheckSeVoices(const Heard& h, std::vector<Violation>& out) {
  const std::vector<Segment> segments = SegmentsOf(h);
  constexpr double kWindowMs = 20;
  for (const SeSpan& se : h.expected.ses) {
    const Segment* seg = SegmentOf(segments, h.run.issued[se.issued].segment);
    if (!seg) continue;
    // Whole windows only: a remainder under 20 ms at the span's end is not read.
    for (double at = se.fromMs; at + kWindowMs <= se.toMs && Recorded(*seg, at, at + kWindowMs); at += kWindowMs) {
      const double level = ToneLevel(*seg->samples, 0, seg->FrameAt(at), seg->FrameAt(at + kWindowMs),
                                     h.media.ses[se.se].freqHz * se.pitch);
      if (level < kSeShown * se.level) {
        out.push_back({"se-heard", at, "SE " + std::to_string(se.se) + " at " + Format(level) + " of " +
                                           Format(se.level) + ", " + Format(at - se.fromMs) + " ms into its span"});
        break;
      }
    }
  }
}

bool AnyIn(const std::vector<uint8_t>& mask, double fromMs, double toMs) {
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(fromMs));
       i < std::min<int64_t>(static_cast<int64_t>(mask.size()), static_cast<int64_t>(toMs) + 1); ++i) {
    if (mask[i]) return true;
  }
  return false;
}

// True for a range that holds no millisecond of the mask, where AnyIn gives false.
bool AllIn(const std::vector<uint8_t>& mask, double fromMs, double toMs) {
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(fromMs));
       i < std::min<int64_t>(static_cast<int64_t>(mask.size()), static_cast<int64_t>(toMs) + 1); ++i) {
    if (!mask[i]) return false;
  }
  return true;
}

// The lowest and highest of a per-millisecond value over [fromMs, toMs].
int32_t LowestIn(const std::vector<int32_t>& v, double fromMs, double toMs) {
  // An empty range leaves INT32_MAX, which no position reaches, so CheckPosition then accepts no
  // wrap.
  int32_t lowest = INT32_MAX;
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(fromMs));
       i < std::min<int64_t>(static_cast<int64_t>(v.size()), static_cast<int64_t>(toMs) + 1); ++i) {
    lowest = std::min(lowest, v[i]);
  }
  return lowest;
}
int32_t HighestIn(const std::vector<int32_t>& v, double fromMs, double toMs) {
  int32_t highest = INT32_MIN;
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(fromMs));
       i < std::min<int64_t>(static_cast<int64_t>(v.size()), static_cast<int64_t>(toMs) + 1); ++i) {
    highest = std::max(highest, v[i]);
  }
  return highest;
}

void CheckPosition(const Heard& h, std::vector<Violation>& out) {
  const Expectation& e = h.expected;
  const double window = h.reaction.earlyMs + h.reaction.lateMs;
  const std::vector<Segment> segments = SegmentsOf(h);
  const auto& polls = h.run.polls;
  for (size_t i = 1; i < polls.size(); ++i) {
    const Poll& a = polls[i - 1];
    const Poll& b = polls[i];
    // Two polls are comparable only within one segment and with no position-moving call heard
    // between them.
    if (a.segment != b.segment || AnyIn(e.positionMoved, a.ms, b.ms)) continue;
    const int64_t at = std::min<int64_t>(static_cast<int64_t>(b.ms), e.Size() - 1);
    const int file = e.bgm[at];
    if (file < 0) continue;
    const Sound& bgm = h.media.bgms[file];
    const std::string around = " (" + std::to_string(a.positionMs) + " -> " + std::to_string(b.positionMs) + " ms)";
    // One millisecond back is let pass. A larger step counts as a wrap from 300 ms before the
    // loop's end, so from 11700 for the sweep's 12000; the lower of two possible ends is used,
    // over the reaction window too.
    if (b.positionMs < a.positionMs - 1) {
      // Back only at a loop's end, with the loop on as that end was heard.
      const bool wrap =
          AnyIn(e.loopOn, a.ms - window, b.ms) && a.positionMs >= LowestIn(e.loopEndLoMs, a.ms - window, b.ms) - 300;
      if (!wrap) out.push_back({"position-back", b.ms, "the position ran back" + around});
    }
    // On past the loop's end, with the loop on since well before.
    const int32_t loopEndMs = HighestIn(e.loopEndHiMs, a.ms - 1500 - window, b.ms);
    // Catches playing across the mark 100 ms past the end, such as 12090 -> 12110 for an end at
    // 12000; a stride of 50 ms or more is not judged here. The loop must have been on for 1500 ms
    // plus the window, since switching it on after the end was passed breaks nothing. Loops ending
    // at the file's end are left out.
    if (a.positionMs < loopEndMs + 100 && b.positionMs >= loopEndMs + 100 && b.positionMs - a.positionMs < 50 &&
        loopEndMs < bgm.totalMs && AllIn(e.loopOn, a.ms - 1500 - window, b.ms)) {
      out.push_back({"position-loop", b.ms, "the loop was on, the position went past its end" + around});
    }
    if (b.positionMs < 0 || b.positionMs > bgm.totalMs) {
      out.push_back({"position-range", b.ms, "outside [0, " + std::to_string(bgm.totalMs) + "]" + around});
    }
    // What the sweep says is heard, where it sounds alone and steadily.
    if (!bgm.sweep || AnyIn(e.positionMoved, b.ms - 300, b.ms + 60) || AnyIn(e.seVoices, b.ms - 60, b.ms + 60)) {
      continue;
    }
    // The steady stretch of 60 ms each side is wider than the 20 ms each side that is measured,
    // which leaves room for misalignment.
    const int ch = AllIn(e.mustSound[0], b.ms - 60, b.ms + 60) ? 0 : AllIn(e.mustSound[1], b.ms - 60, b.ms + 60) ? 1 : -1;
    const Segment* seg = SegmentOf(segments, b.segment);
    if (ch < 0 || !seg) continue;
    const int64_t frame = seg->FrameAt(b.ms);
    // 1920 frames are 40 ms, in which the sweep rises 1 Hz, so the reading stands for the middle,
    // where the poll was made.
    const double hz = Frequency(*seg->samples, ch, frame - 960, frame + 960);
    if (hz <= 0) continue;
    const double heardMs = SweepPositionMs(hz);
    // The sweep turns pitch into position: 325 Hz is (325 - 200) / 25 = 5 s. The 30 ms of slack
    // are thus 0.75 Hz.
    if (std::fabs(heardMs - b.positionMs) > window + kPositionSlackMs) {
      out.push_back({"position-heard", b.ms, "reported " + std::to_string(b.positionMs) + " ms, heard " +
                                                 Format(heardMs) + " ms (" + Format(hz) + " Hz)"});
    }
  }
}

}  // namespace

// Built on the first call and kept, so the reference stays valid. CheckPosition reports under
// names of its own, such as position-back, not under the table's.
const std::vector<Invariant>& Invariants() {
  static const std::vector<Invariant> table = {
      {"step", "no step between samples beyond what the voices that may sound make under the 5 ms ramps", CheckSteps},
      {"silence", "no silence of 3 ms or more where the BGM must be heard (10 ms at a seek)", CheckSilence},
      {"range", "every sample finite and within [-1, 1]", CheckRange},
      {"fade", "a fade follows its line one way and ends at its level", CheckFades},
      {"position", "the reported position never runs back unless a seek or a loop's end, and matches the sweep heard",
       CheckPosition},
      {"se-heard", "an SE voice sounds until it ends or is stopped", CheckSeVoices},
  };
  return table;
}

std::vector<Violation> CheckAll(const Heard& heard) {
  std::vector<Violation> all;
  // With a mark missing, an issued call's segment index could point at the wrong segment, so no
  // other check is run.
  if (SegmentsOf(heard).size() != heard.run.marks.size()) {
    all.push_back({"alignment", 0, "a segment's mark was not found in what was heard"});
    return all;
  }
  for (const Invariant& inv : Invariants()) {
    std::vector<Violation> found;
    inv.check(heard, found);
    // One finding per invariant per 200 ms.
    double last = -1e9;
    for (const Violation& v : found) {
      // Counted from the last finding kept: of 0, 150 and 250 ms, the first and the last stay.
      if (v.ms - last >= 200) all.push_back(v), last = v.ms;
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Violation& a, const Violation& b) { return a.ms < b.ms; });
  return all;
}

std::string Explain(const Violation& v, const Performance& run) {
  std::ostringstream text;
  text << v.invariant << " at " << Format(v.ms) << " ms: " << v.detail << "\n    calls around it:";
  for (const Issued& call : run.issued) {
    // Calls shortly after the finding are listed too, as a change may be heard up to earlyMs
    // before its call's time.
    if (call.beforeMs >= v.ms - 600 && call.beforeMs <= v.ms + 100) {
      text << "\n      " << Format(call.beforeMs) << " ms: " << Describe(call.command) << " -> " << call.result;
    }
  }
  return text.str();
}

}  // namespace listening
