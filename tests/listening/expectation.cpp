#include "expectation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace listening {

namespace {

constexpr double kHeardLevel = 0.3;       // volume (x fade x balance) at or above which the BGM must be heard
constexpr double kNearEndMs = 400;        // where a file's end, or a loop's, may be decided either way
constexpr double kLoopDecidedMs = 1500;   // a loop switched this close to an end may still go either way
constexpr double kSeekGapMs = 10;         // a seek's ramped gap, beyond its reaction window
constexpr int kMaxBgmVoices = 3;
constexpr double kLowestClearSeHz = 700;  // the lowest SE's own frequency

struct Bgm {
  bool exists = false, loaded = false, playing = false, paused = false, muted = false, loop = false, ended = false;
  int file = -1;
  double volume = 1, pan = 0, positionMs = 0;
  // A fade moves on only while the voice plays (not paused, stopped, ended
  // or waiting for its start): fadePlayedMs counts that time since it began.
  double fadeFrom = 1, fadeTo = 1, fadePlayedMs = 0, fadeLengthMs = 0;
  int fadeBreaks = 0;  // calls since it began that stop or move the voice
  // A start on the clock restarts a fade-in under way (or asked while it
  // waits) from silence over its length; one asked too close to what is
  // mixed starts at once instead, so its fade's level is not known until a
  // fade ends.
  bool cuePending = false, fadeUnsure = false;
  double loopSetMs = -1e9;
  double regionStartMs = -1, regionEndMs = -1;  // set from code; -1: the tags'
  double prevLoopEndMs = 0;                     // the loop end before loopSetMs
  double startsAtMs = -1e9;                     // a start on the clock waits till then

  double FadeGain() const {
    if (fadeLengthMs <= 0) return fadeTo;
    return fadeFrom + (fadeTo - fadeFrom) * std::clamp(fadePlayedMs / fadeLengthMs, 0.0, 1.0);
  }
  bool Fading() const { return fadeFrom != fadeTo && fadePlayedMs < fadeLengthMs; }
  double Balance(int channel) const { return channel == 0 ? (pan > 0 ? 1 - pan : 1) : (pan < 0 ? 1 + pan : 1); }
  bool Sounding(double t) const { return exists && loaded && playing && !paused && !ended && t >= startsAtMs; }
  double LoopStartMs(const Sound& f) const { return regionEndMs >= 0 ? regionStartMs : static_cast<double>(f.loopStartMs); }
  double LoopEndMs(const Sound& f) const { return regionEndMs >= 0 ? regionEndMs : static_cast<double>(f.loopEndMs); }
  void ResetFade() { fadeFrom = fadeTo = 1, fadeLengthMs = 0, fadeBreaks = 0, fadeUnsure = false; }
  bool FadeKnown() const { return !fadeUnsure || fadePlayedMs >= fadeLengthMs; }
  void TakeCue() {
    if (fadeTo == 1 && fadePlayedMs < fadeLengthMs) fadeFrom = 0, fadePlayedMs = 0;
  }
};

struct SeVoice {
  int se = 0;
  int32_t handle = 0;
  double startMs = 0, endMs = 0;
  double volume = 0;
  size_t issued = 0;
  double markFromMs = 0;  // the play's reaction window opens
  double pitch = 1, minPitch = 1, maxPitch = 1, startPitch = 1;
  double maxVolume = 0;
  int64_t priority = 0;
  bool stopping = false;
  bool steered = false;
  double steadyUntilMs = 1e300;  // its level and pitch as they started until then
  double startLevel = 0;         // left: amplitude x volume x master x balance, at the start
};

// Largest step one voice of `se` can make at pitches up to `pitch`: its
// sine at f x pitch, and (steered) a gain ramp and a stop's fade at once.
double SeStepBound(const Sound& se, double pitch, bool steered) {
  const double ramp = se.amplitude / kRampFrames;
  if (!steered) return se.stepBound;
  const double speedUp = pitch > 1 ? std::sin(std::numbers::pi * se.freqHz * pitch / kMixRate) /
                                         std::sin(std::numbers::pi * se.freqHz / kMixRate)
                                   : 1.0;
  return (se.stepBound - ramp) * speedUp * 1.02 + 2 * ramp;
}

bool MovesPosition(Op op) {
  return op == Op::kSeek || op == Op::kStop || op == Op::kPlay || op == Op::kLoad || op == Op::kRecreate ||
         op == Op::kRestart || op == Op::kPlayAt;
}

bool ChangesLevel(Op op) {
  switch (op) {
    case Op::kSePlay: case Op::kSeStop: case Op::kSeStopAll: case Op::kPoolInit: case Op::kLoopOn:
    case Op::kLoopOff: case Op::kSePlayEx: case Op::kSeVolume: case Op::kSePan: case Op::kSePitch:
    case Op::kSeStopFade: case Op::kSeMaster: case Op::kLoopRegion:
      return false;
    default:
      return true;
  }
}

// Marks [from, to) of a per-millisecond mask, clipped.
template <typename T>
void MarkSpan(std::vector<T>& mask, double from, double to, T value) {
  const int64_t n = static_cast<int64_t>(mask.size());
  for (int64_t i = std::max<int64_t>(0, static_cast<int64_t>(from)); i < std::min<int64_t>(n, static_cast<int64_t>(to)); ++i) {
    mask[i] = static_cast<T>(mask[i] + value);
  }
}

}  // namespace

Expectation Expect(const Performance& run, const Fixtures& media, Reaction reaction) {
  // Past the last FinalizeAll too: its ramp out is heard after it returns.
  const int64_t n = static_cast<int64_t>(run.endMs) + 1 + kHeardAfterFinishMs;
  Expectation e;
  for (auto& m : e.mustSound) m.assign(n, 0);
  e.seekNear.assign(n, 0);
  e.stepBound.assign(n, 0);
  e.bgm.assign(n, -1);
  e.seVoices.assign(n, 0);
  e.seLevel.assign(n, 0);
  e.positionMoved.assign(n, 0);
  e.loopOn.assign(n, 0);
  e.loopEndLoMs.assign(n, 0);
  e.loopEndHiMs.assign(n, 0);
  std::vector<uint8_t> bgmVoices(n, 1);
  double bgmBound = 0, bgmEndBound = 0;
  for (const Sound& s : media.bgms) bgmBound = std::max(bgmBound, s.stepBound);
  for (const Sound& s : media.bgms) bgmEndBound = std::max(bgmEndBound, s.endStep);
  // Any two frames of a file joined: as far apart as its peaks.
  double bgmJumpBound = 0;
  for (const Sound& s : media.bgms) bgmJumpBound = std::max(bgmJumpBound, 2 * s.amplitude);

  Bgm bgm;
  std::vector<SeVoice> voices;
  size_t poolSize = 0;
  double seMaster = 1, bgmMaster = 1;
  size_t next = 0;
  std::vector<uint8_t> raw[2] = {std::vector<uint8_t>(n, 0), std::vector<uint8_t>(n, 0)};
  std::vector<uint8_t> recreating(n, 0), nearFileEnd(n, 0), unjoinedWrap(n, 0);
  const auto endVoices = [&](double t, auto which) {
    for (SeVoice& v : voices) {
      if (v.endMs > t && which(v)) v.endMs = t, v.stopping = true;
    }
  };
  // The voice the latest SE started plays on, as the performer steers it.
  const auto latestVoice = [&]() -> SeVoice* {
    SeVoice* latest = nullptr;
    for (SeVoice& v : voices) {
      if (!latest || v.handle > latest->handle) latest = &v;
    }
    return latest;
  };
  for (int64_t t = 0; t < n; ++t) {
    // The calls made by this millisecond.
    while (next < run.issued.size() && run.issued[next].beforeMs <= static_cast<double>(t)) {
      const Issued& call = run.issued[next];
      const Command& c = call.command;
      const double at = call.beforeMs, early = at - reaction.earlyMs;
      // A start on the clock is heard that much later.
      const double late = call.afterMs + reaction.lateMs + (c.op == Op::kPlayAt ? static_cast<double>(c.arg) : 0);
      const Sound* file = bgm.file >= 0 ? &media.bgms[bgm.file] : nullptr;
      if (MovesPosition(c.op)) MarkSpan<uint8_t>(e.positionMoved, early, late, 1);
      if (MovesPosition(c.op) || c.op == Op::kPause || c.op == Op::kResume) ++bgm.fadeBreaks;
      // A player destroyed ramps out; the new one sounds once its file's
      // first frames are decoded: a gap within the reaction window.
      // (From this millisecond on: its own may be over already.)
      if (c.op == Op::kRecreate) {
        MarkSpan<uint8_t>(recreating, static_cast<double>(t), std::max(call.afterMs, static_cast<double>(t)) + 1, 1);
      }
      if (MovesPosition(c.op) || c.op == Op::kLoopOn || c.op == Op::kLoopOff || c.op == Op::kLoopRegion) {
        MarkSpan<uint8_t>(bgmVoices, early, late, 1);
      }
      if (c.op == Op::kSeek) MarkSpan<uint8_t>(e.seekNear, early, late + kSeekGapMs, 1);
      switch (c.op) {
        case Op::kPlay:
        case Op::kPlayAt:
          if (c.op == Op::kPlayAt && bgm.playing && !bgm.paused && !bgm.ended) break;  // plays on
          if (bgm.exists && bgm.loaded) {
            if (bgm.ended) bgm.positionMs = 0, bgm.ended = false;
            bgm.paused = false, bgm.playing = true;
            bgm.startsAtMs = c.op == Op::kPlayAt ? call.afterMs + static_cast<double>(c.arg) : -1e9;
            bgm.cuePending = c.op == Op::kPlayAt;
            if (bgm.cuePending && static_cast<double>(c.arg) < reaction.lateMs) bgm.fadeUnsure = true;
          }
          break;
        case Op::kLoopRegion:
          if (call.result && file) {
            bgm.prevLoopEndMs = bgm.LoopEndMs(*file);
            bgm.regionStartMs = static_cast<double>(c.arg), bgm.regionEndMs = c.value;
            bgm.loopSetMs = at;
          }
          break;
        case Op::kStop:
          if (bgm.loaded) bgm.playing = bgm.paused = bgm.ended = false, bgm.positionMs = 0, bgm.ResetFade();
          break;
        case Op::kPause: bgm.paused = true; break;
        case Op::kResume: bgm.paused = false; break;
        case Op::kSeek:
          if (file && bgm.exists) {
            bgm.positionMs = std::clamp<double>(static_cast<double>(c.arg), 0, static_cast<double>(file->totalMs));
            bgm.ended = false;
          }
          break;
        case Op::kVolume: bgm.volume = std::clamp(c.value, 0.0, 1.0); break;
        case Op::kMute: bgm.muted = true; break;
        case Op::kUnmute: bgm.muted = false; break;
        case Op::kPan: bgm.pan = std::clamp(c.value, -1.0, 1.0); break;
        case Op::kFadeIn:
        case Op::kFadeOut: {
          if (!bgm.exists) break;
          // The fade before moved on from its start to this call's, each
          // heard somewhere in its reaction window, and lost as much at
          // each stop or move between.
          const double slack = !bgm.FadeKnown() ? 1
                               : bgm.Fading()   ? std::fabs(bgm.fadeTo - bgm.fadeFrom) / bgm.fadeLengthMs *
                                                    (reaction.earlyMs + reaction.lateMs) * (1 + bgm.fadeBreaks)
                                                : 0;
          bgm.fadeFrom = bgm.FadeGain();
          bgm.fadeTo = c.op == Op::kFadeIn ? 1 : 0;
          bgm.fadePlayedMs = 0, bgm.fadeBreaks = 0;
          bgm.fadeLengthMs = std::max<double>(static_cast<double>(c.arg), kRampFrames * 1000.0 / kMixRate);
          FadeSpan span{call.afterMs + reaction.lateMs, at + bgm.fadeLengthMs + 3000, at, bgm.fadeLengthMs,
                        bgm.fadeFrom, bgm.fadeTo, slack, {0, 0}, next};
          for (size_t later = next + 1; later < run.issued.size(); ++later) {
            if (ChangesLevel(run.issued[later].command.op)) {
              span.toMs = std::min(span.toMs, run.issued[later].beforeMs - reaction.earlyMs);
              break;
            }
          }
          span.toMs = std::min(span.toMs, run.endMs - 100);
          // Only over the sine, playing steadily at a level that shows.
          const bool steady = bgm.Sounding(at) && !bgm.muted && bgm.file == 0 && bgm.volume * bgmMaster >= kHeardLevel &&
                              (bgm.loop || bgm.positionMs + (span.toMs - at) < file->totalMs - kNearEndMs);
          for (int ch = 0; ch < 2; ++ch) {
            span.level[ch] = bgm.volume * bgmMaster * bgm.Balance(ch) * media.bgms[0].toneLevel;
          }
          if (steady && span.toMs - span.fromMs >= 100) e.fades.push_back(span);
          break;
        }
        case Op::kLoopOn:
        case Op::kLoopOff:
          bgm.loop = c.op == Op::kLoopOn;
          if (file) bgm.prevLoopEndMs = bgm.LoopEndMs(*file);
          bgm.loopSetMs = at;
          break;
        case Op::kLoad:
          if (call.result && bgm.exists) {
            bgm.loaded = true, bgm.file = static_cast<int>(c.arg % media.bgms.size());
            bgm.playing = bgm.paused = bgm.ended = false, bgm.positionMs = 0, bgm.ResetFade();
            bgm.regionStartMs = bgm.regionEndMs = -1;
          }
          break;
        case Op::kSePlay:
        case Op::kSePlayEx:
          if (call.result > 0) {
            const bool ex = c.op == Op::kSePlayEx;
            const int which = static_cast<int>(c.arg % media.ses.size());
            const Sound& se = media.ses[which];
            const double pitch = ex ? std::clamp(c.value, 0.25, 4.0) : 1.0;
            const double volume = ex ? 0.7 : c.value;
            const int64_t priority = ex ? c.arg2 : 0;
            size_t sounding = 0;
            for (const SeVoice& v : voices) sounding += v.endMs > at;
            if (sounding >= poolSize && sounding > 0) {
              // Taken over: one stopping first, else the lowest priority,
              // the oldest among equals.
              SeVoice* taken = nullptr;
              const auto order = [](const SeVoice& v) { return std::tuple(!v.stopping, v.stopping ? 0 : v.priority, v.startMs); };
              for (SeVoice& v : voices) {
                if (v.endMs > at && (!taken || order(v) < order(*taken))) taken = &v;
              }
              taken->endMs = at;
            }
            SeVoice v;
            v.se = which, v.handle = static_cast<int32_t>(call.result), v.issued = next;
            v.startMs = call.afterMs, v.endMs = call.afterMs + static_cast<double>(se.totalMs) / pitch;
            v.volume = v.maxVolume = volume, v.markFromMs = early;
            v.pitch = v.minPitch = v.maxPitch = v.startPitch = pitch, v.priority = priority, v.steered = ex;
            v.startLevel = se.amplitude * volume * seMaster;
            voices.push_back(v);
          }
          break;
        case Op::kSeVolume:
        case Op::kSePan:
        case Op::kSePitch:
        case Op::kSeStopFade: {
          SeVoice* v = latestVoice();
          if (!call.result || !v) break;
          v->steered = true;
          v->steadyUntilMs = std::min(v->steadyUntilMs, at);
          if (c.op == Op::kSeVolume) v->maxVolume = std::max(v->maxVolume, std::clamp(c.value, 0.0, 1.0));
          if (c.op == Op::kSePitch) {
            const double pitch = std::clamp(c.value, 0.25, 4.0);
            if (v->endMs > at) v->endMs = at + (v->endMs - at) * v->pitch / pitch;
            v->pitch = pitch;
            v->minPitch = std::min(v->minPitch, pitch), v->maxPitch = std::max(v->maxPitch, pitch);
          }
          if (c.op == Op::kSeStopFade) {
            v->stopping = true;
            v->endMs = std::min(v->endMs, at + std::max<double>(static_cast<double>(c.arg), 5));
          }
          break;
        }
        case Op::kSeMaster:
          if (!call.result) break;
          seMaster = std::clamp(c.value, 0.0, 1.0);
          for (SeVoice& v : voices) v.steadyUntilMs = std::min(v.steadyUntilMs, at);
          break;
        case Op::kBgmMaster:
          if (call.result) bgmMaster = std::clamp(c.value, 0.0, 1.0);
          break;
        case Op::kSeStop: {
          int32_t latest = 0;
          for (const SeVoice& v : voices) latest = std::max(latest, v.handle);
          endVoices(at, [latest](const SeVoice& v) { return v.handle == latest; });
          break;
        }
        case Op::kSeStopAll: endVoices(at, [](const SeVoice&) { return true; }); break;
        case Op::kPoolInit:
          endVoices(at, [](const SeVoice&) { return true; });
          if (call.result) poolSize = static_cast<size_t>(c.arg);
          break;
        case Op::kRecreate:
          bgm = Bgm{};
          bgm.exists = true;
          bgm.muted = c.value != 0;
          if (call.result) bgm.loaded = bgm.playing = true, bgm.file = static_cast<int>(c.arg % media.bgms.size());
          break;
        case Op::kRestart:
          bgm = Bgm{};
          endVoices(at, [](const SeVoice&) { return true; });
          poolSize = 0;
          seMaster = bgmMaster = 1;
          break;
      }
      ++next;
    }

    // A millisecond of playback.
    const double now = static_cast<double>(t);
    if (bgm.file >= 0 && bgm.exists) e.bgm[t] = static_cast<int8_t>(bgm.file);
    e.loopOn[t] = bgm.loop;
    const bool loopUnsettled = now - bgm.loopSetMs < kLoopDecidedMs;
    if (bgm.file >= 0 && bgm.exists) {
      const double end = bgm.LoopEndMs(media.bgms[bgm.file]), was = loopUnsettled ? bgm.prevLoopEndMs : end;
      e.loopEndLoMs[t] = static_cast<int32_t>(std::min(end, was));
      e.loopEndHiMs[t] = static_cast<int32_t>(std::max(end, was));
    }
    if (bgm.Sounding(now) && std::exchange(bgm.cuePending, false)) bgm.TakeCue();
    if (bgm.Sounding(now)) {
      const Sound& file = media.bgms[bgm.file];
      const double loopEnd = bgm.LoopEndMs(file);
      const double end = bgm.loop && bgm.positionMs < loopEnd ? loopEnd : static_cast<double>(file.totalMs);
      const bool nearEnd = std::fabs(bgm.positionMs - static_cast<double>(file.totalMs)) < kNearEndMs ||
                           (loopUnsettled && (std::fabs(bgm.positionMs - loopEnd) < kNearEndMs ||
                                              std::fabs(bgm.positionMs - bgm.prevLoopEndMs) < kNearEndMs));
      const bool fading = bgm.Fading();
      for (int ch = 0; ch < 2; ++ch) {
        raw[ch][t] = !bgm.muted && !fading && !nearEnd && !recreating[t] && bgm.FadeKnown() &&
                     bgm.volume * bgmMaster * bgm.FadeGain() * bgm.Balance(ch) >= kHeardLevel;
      }
      // The file's own last frames end in a step to silence.
      if (std::fabs(bgm.positionMs - static_cast<double>(file.totalMs)) < kNearEndMs) {
        MarkSpan<uint8_t>(nearFileEnd, now - reaction.earlyMs, now + reaction.lateMs, 1);
      }
      bgm.positionMs += 1;
      bgm.fadePlayedMs += 1;
      if (bgm.positionMs >= end) {
        if (bgm.loop) {
          // Past a region's end, the file's end wraps to the region's start:
          // a seam nobody made to join.
          if (end == static_cast<double>(file.totalMs) && bgm.LoopStartMs(file) > 0) {
            MarkSpan<uint8_t>(unjoinedWrap, now - reaction.earlyMs, now + reaction.lateMs, 1);
          }
          bgm.positionMs = bgm.LoopStartMs(file) + (bgm.positionMs - end);
        } else {
          bgm.ended = true, bgm.positionMs = static_cast<double>(file.totalMs);
        }
      }
    }
  }

  // Must-sound holds only where it held over the whole reaction window.
  const int64_t before = static_cast<int64_t>(std::ceil(reaction.lateMs));
  const int64_t after = static_cast<int64_t>(std::ceil(reaction.earlyMs));
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<int64_t> unheard(n + 1, 0);
    for (int64_t t = 0; t < n; ++t) unheard[t + 1] = unheard[t] + (raw[ch][t] ? 0 : 1);
    for (int64_t t = 0; t < n; ++t) {
      const int64_t lo = std::max<int64_t>(0, t - before), hi = std::min<int64_t>(n, t + after + 1);
      e.mustSound[ch][t] = unheard[hi] - unheard[lo] == 0;
    }
  }

  // The step bound: every voice that may sound adds its own, for as long
  // as its slowest pitch could make it last.
  for (const SeVoice& v : voices) {
    const Sound& se = media.ses[v.se];
    const double lifeEnd = v.startMs + static_cast<double>(se.totalMs) / v.minPitch + reaction.lateMs;
    const double from = v.startMs - reaction.earlyMs - (run.issued[v.issued].afterMs - run.issued[v.issued].beforeMs);
    MarkSpan<float>(e.stepBound, from, lifeEnd,
                    static_cast<float>(SeStepBound(se, v.maxPitch, v.steered) * std::min(1.0, v.maxVolume)));
    MarkSpan<uint8_t>(e.seVoices, v.markFromMs, lifeEnd, 1);
    MarkSpan<float>(e.seLevel, v.markFromMs, lifeEnd, static_cast<float>(se.amplitude * v.maxVolume));
    const double spanFrom = v.startMs + reaction.lateMs + 5;
    const double spanTo = std::min(v.endMs, v.steadyUntilMs) - reaction.earlyMs - 5;
    // Two voices at one frequency may cancel: only a tone sounding alone is
    // held.
    const double hz = se.freqHz * v.startPitch;
    bool alone = true;
    for (const SeVoice& other : voices) {
      const double otherHz = media.ses[other.se].freqHz;
      const bool apart = hz < otherHz * other.minPitch * 0.95 || hz > otherHz * other.maxPitch * 1.05;
      const double otherEnd = other.startMs + static_cast<double>(media.ses[other.se].totalMs) / other.minPitch;
      alone = alone && (&other == &v || apart || other.startMs >= v.endMs + reaction.lateMs ||
                        std::min(other.endMs, otherEnd) + reaction.lateMs <= v.startMs);
    }
    // The BGMs (440 Hz, the sweep up to 550 Hz) leak into a short window's
    // reading near them: only a tone as far above them as the SEs' own is
    // read.
    const bool clear = hz >= kLowestClearSeHz;
    if (alone && clear && spanTo - spanFrom >= 20) e.ses.push_back({spanFrom, spanTo, v.se, v.startLevel, v.issued, v.startPitch});
  }
  for (int64_t t = 0; t < n; ++t) {
    e.stepBound[t] += static_cast<float>(bgmBound * std::min<int>(bgmVoices[t], kMaxBgmVoices) +
                                         (nearFileEnd[t] ? std::max(0.0, bgmEndBound - bgmBound) : 0) +
                                         (unjoinedWrap[t] ? bgmJumpBound : 0));
  }
  return e;
}

}  // namespace listening
