#include "mix/se_mix.h"

#include <algorithm>
#include <cmath>

#include "mix/pitched_read.h"

namespace rvz {

namespace {

// Heads the sound's gains and rate for what the caller asks now; before its
// first frame, nothing of it is heard: they start there.
void FollowSeSettings(SeSound& s, float masterVolume, int ramp) {
  SeSoundMix& m = s.mix;
  const float gain = s.volume * masterVolume;
  const float left = gain * (s.pan > 0 ? 1 - s.pan : 1);
  const float right = gain * (s.pan < 0 ? 1 + s.pan : 1);
  if (!m.begun) {
    JumpTo(m.left, left);
    JumpTo(m.right, right);
    JumpTo(m.rate, s.pitch);
  } else {
    RampToward(m.left, left, ramp);
    RampToward(m.right, right, ramp);
    RampToward(m.rate, s.pitch, ramp);
  }
  if (s.stopping) {
    // A shorter stop asked during a longer one takes over from where it is.
    const int64_t length = std::max<int64_t>(s.stopFrames, ramp);
    if (m.release.target != 0 || m.release.remaining > length) RampTo(m.release, 0, length);
  }
}

// The sound is over: nothing of it is mixed after output frame `frame`;
// its last sample sounds before `heardEnd`, where its end is told.
void End(SeSound& s, int64_t frame, int64_t heardEnd, MixEvents* events) {
  s.mix.active = false;
  s.endFrame = frame;
  if (events) RecordMixEvent(*events, MixEventType::kSeEnded, heardEnd, 0, s.handle);
}

// Adds the sound to `out`, which starts at output frame `at`. False when it
// ran out of decoded frames before its end: the rest of the block is silent
// and the sound goes on from there once they are decoded (never waited for
// here). Its end, when it comes, is recorded in `events`.
bool MixSound(SeSound& s, float masterVolume, float* out, int frames, int ramp, int64_t at, MixEvents* events) {
  SeSoundMix& m = s.mix;
  if (!m.active) return true;
  if (s.stopping && !m.begun) {  // stopped before a frame of it was heard
    End(s, at, at, events);
    return true;
  }
  FollowSeSettings(s, masterVolume, ramp);
  const bool complete = s.sample->complete.load(std::memory_order_acquire);
  const int64_t ready = s.sample->readyFrames.load(std::memory_order_acquire);
  const float* in = s.sample->frames.get();
  // Nothing before its start frame.
  int i = static_cast<int>(std::clamp<int64_t>(s.startFrame - at, 0, frames));
  bool starved = false;
  for (; i < frames && !(s.stopping && m.release.value == 0 && Settled(m.release)); ++i) {
    float left = 0, right = 0;
    const float rate = m.rate.value;
    if (m.fraction == 0 && rate == 1 && Settled(m.rate)) {
      // At its own rate, on a frame: that frame, as decoded.
      if (m.position >= ready) {
        starved = !complete;
        break;
      }
      left = in[2 * m.position];
      right = in[2 * m.position + 1];
    } else {
      if (complete ? m.position >= ready : m.position + PitchedReach(rate) >= ready) {
        starved = !complete;
        break;
      }
      ReadPitched(in, ready, m.position, m.fraction, rate, left, right);
    }
    const float release = NextGain(m.release);
    out[2 * i] += left * (NextGain(m.left) * release);
    out[2 * i + 1] += right * (NextGain(m.right) * release);
    const double next = m.fraction + NextGain(m.rate);
    const double whole = std::floor(next);
    m.position += static_cast<int64_t>(whole);
    m.fraction = next - whole;
    m.begun = true;
  }
  const int last = i;  // the frame after the last one it sounded in
  // A stop goes on over the silence of frames not decoded yet.
  for (; starved && i < frames && s.stopping && m.release.value != 0; ++i) NextGain(m.release);
  if ((complete && m.position >= ready) || (s.stopping && m.release.value == 0 && Settled(m.release))) {
    End(s, at + frames, at + (complete && m.position >= ready ? last : i), events);
  }
  return !starved || !m.active;
}

}  // namespace

bool MixSeVoices(SePool& pool, float* out, int frames, int rampFrames, int64_t at, MixEvents* events) {
  bool whole = true;
  for (SeVoice& v : pool.voices) {
    whole = MixSound(v.tail, pool.masterVolume, out, frames, rampFrames, at, events) && whole;
    whole = MixSound(v.sound, pool.masterVolume, out, frames, rampFrames, at, events) && whole;
  }
  return whole;
}

int64_t SeFramesNeeded(const SeSound& s, int64_t outFrames) {
  const double rate = std::max(s.pitch, s.mix.rate.value);
  return static_cast<int64_t>(std::ceil(static_cast<double>(outFrames) * std::max(rate, 1.0))) + PitchedReach(rate);
}

}  // namespace rvz
