#include "mixer.h"

#include <algorithm>

#include "player.h"

namespace rvz {

namespace {

constexpr int kBlockFrames = 256;

void FollowSettings(Player& p, int ramp) {
  Player::Mix& m = p.mix;
  const float volume = p.muted.load(std::memory_order_relaxed) ? 0.0f : p.volume.load(std::memory_order_relaxed);
  const float pan = p.pan.load(std::memory_order_relaxed);
  // A balance: the far side fades out, the near side stays as it is.
  const float left = volume * (pan > 0 ? 1 - pan : 1);
  const float right = volume * (pan < 0 ? 1 + pan : 1);
  if (m.run.value == 0 && Settled(m.run)) {
    // Nothing is heard: no need to ramp.
    JumpTo(m.left, left);
    JumpTo(m.right, right);
  } else {
    RampToward(m.left, left, ramp);
    RampToward(m.right, right, ramp);
  }
  const uint64_t fade = p.fadeCommand.load(std::memory_order_acquire);
  if (fade != m.fadeSeen) {
    m.fadeSeen = fade;
    const int64_t frames = static_cast<int64_t>(fade & ((uint64_t{1} << 47) - 1));
    // Even an instant fade gets the anti-click ramp.
    RampTo(m.fade, (fade >> 47 & 1) ? 1.0f : 0.0f, std::max<int64_t>(frames, ramp));
  }
}

}  // namespace

int MixPlayer(Player& p, float* out, int frames, int mixRate) {
  BgmStream* s = p.stream.get();
  if (!s) return frames;
  Player::Mix& m = p.mix;
  const int ramp = mixRate * kRampMs / 1000;
  FollowSettings(p, ramp);
  const uint32_t want = p.seekGen.load(std::memory_order_acquire);
  float buf[kBlockFrames * 2];
  int done = 0;
  bool starved = false;
  while (done < frames) {
    bool current = s->reader.gen == want;
    if (!current && m.run.value == 0) {
      // Silent now: move to the new generation (seek, stop, load).
      if (!SwitchGeneration(*s, want)) {
        starved = true;
        break;
      }
      JumpTo(m.run, 0);
      if (p.fadeResetGen.load(std::memory_order_relaxed) == want) JumpTo(m.fade, 1);
      current = true;
    }
    const bool running = current && p.playing.load(std::memory_order_relaxed) &&
                         !p.paused.load(std::memory_order_relaxed);
    RampToward(m.run, running ? 1.0f : 0.0f, ramp);
    if (!running && m.run.value == 0) {
      if (!current) continue;  // faded out: switch now
      break;                   // stopped or paused: the position stays
    }
    int wantFrames = std::min(kBlockFrames, frames - done);
    // A fade-out to silence reads no further than its last frame, so the
    // position stops (or the switch happens) exactly there.
    if (m.run.target == 0 && m.run.remaining > 0) {
      wantFrames = static_cast<int>(std::min<int64_t>(wantFrames, m.run.remaining));
    }
    const size_t got = ReadFrames(*s, buf, static_cast<size_t>(wantFrames));
    if (got == 0) {
      if (!current) {  // nothing left to fade out over: switch at once
        JumpTo(m.run, 0);
        continue;
      }
      starved = !s->reader.ended;  // else the end: silence from here on
      break;
    }
    float* o = out + done * 2;
    for (size_t i = 0; i < got; ++i) {
      const float g = NextGain(m.run) * NextGain(m.fade);
      o[2 * i] += buf[2 * i] * g * NextGain(m.left);
      o[2 * i + 1] += buf[2 * i + 1] * g * NextGain(m.right);
    }
    done += static_cast<int>(got);
  }
  p.heardMs.store(ReaderPositionMs(*s), std::memory_order_relaxed);
  p.heardEnd.store(s->reader.ended, std::memory_order_relaxed);
  p.heardSilent.store(m.run.value == 0 || s->reader.ended, std::memory_order_relaxed);
  p.heardGen.store(s->reader.gen, std::memory_order_release);
  return starved ? done : frames;
}

void ClampSamples(float* samples, int count) {
  for (int i = 0; i < count; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

}  // namespace rvz
