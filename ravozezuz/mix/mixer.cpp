#include "mix/mixer.h"

#include <algorithm>
#include <cstring>

#include "decode/sample_clamp.h"

namespace rvz {

std::unique_ptr<Mixer> CreateMixer(const MixerOptions& options) {
  auto m = std::make_unique<Mixer>();
  m->mixRate = options.mixRate;
  m->decoderThreads = options.decoderThreads;
  return m;
}

namespace {

constexpr int kBlockFrames = 256;

void FollowSettings(BgmVoice& p, int ramp) {
  BgmVoice::Mix& m = p.mix;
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
    const FadeCommand command = UnpackFadeCommand(fade);
    // Even an instant fade gets the anti-click ramp.
    RampTo(m.fade, command.fadeIn ? 1.0f : 0.0f, std::max<int64_t>(command.frames, ramp));
  }
}

// Adds the sound to `out`, which starts at output frame `at`. False when it
// ran out of decoded frames before its end: the rest of the block is silent
// and the sound goes on from there once they are decoded (never waited for
// here).
bool MixSound(SeSound& s, float* out, int frames, int rampFrames, int64_t at) {
  if (!s.active) return true;
  if (s.stopping) RampToward(s.release, 0, rampFrames);
  const bool complete = s.sample->complete.load(std::memory_order_acquire);
  const int64_t ready = s.sample->readyFrames.load(std::memory_order_acquire);
  const float* in = s.sample->frames.get();
  const int n = static_cast<int>(std::clamp<int64_t>(ready - s.position, 0, frames));
  for (int i = 0; i < n; ++i) {
    const float g = s.gain * NextGain(s.release);
    const size_t at = static_cast<size_t>(s.position + i) * 2;
    out[2 * i] += in[at] * g;
    out[2 * i + 1] += in[at + 1] * g;
  }
  s.position += n;
  // A stop goes on over the silence of frames not decoded yet.
  for (int i = n; i < frames && s.stopping && s.release.value != 0; ++i) NextGain(s.release);
  if ((complete && s.position >= ready) || (s.stopping && s.release.value == 0)) {
    s.active = false;
    s.endFrame = at + frames;
  }
  return n == frames || !s.active;
}

}  // namespace

int MixPlayer(BgmVoice& p, float* out, int frames, int mixRate) {
  BgmStream* s = p.stream.get();
  if (!s) return frames;
  BgmVoice::Mix& m = p.mix;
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
  m.silent = m.run.value == 0 || s->reader.ended;
  p.heardGen.store(s->reader.gen, std::memory_order_release);
  return starved ? done : frames;
}

bool MixSeVoices(SePool& pool, float* out, int frames, int rampFrames, int64_t at) {
  bool whole = true;
  for (SeVoice& v : pool.voices) {
    whole = MixSound(v.tail, out, frames, rampFrames, at) && whole;
    whole = MixSound(v.sound, out, frames, rampFrames, at) && whole;
  }
  return whole;
}

bool MixerHasVoicesOn(Mixer& m) {
  std::lock_guard lock(m.mixLock);
  for (auto& p : m.players) {
    if (p->playing.load(std::memory_order_relaxed)) return true;
  }
  return ActiveSeVoiceCount(m.sePool, HeardFrameNow(m.clock, m.mixRate)) > 0;
}

void RenderMix(Mixer& e, float* out, int frames) {
  std::lock_guard lock(e.mixLock);
  RenderMixHeld(e, out, frames);
}

void RenderMixHeld(Mixer& e, float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  const int ramp = e.mixRate * kRampMs / 1000;
  // What was read may be needed again only while the history keeps some
  // of it (mix_history.h).
  const bool release = e.history.first == e.history.next;
  const auto mix = [&](BgmVoice& p, float* o, int n) {
    const bool wasSilent = p.mix.silent;
    const int mixed = MixPlayer(p, o, n, e.mixRate);
    if (!wasSilent || !p.mix.silent) p.mix.soundsUntil = e.renderFrame + (o - out) / 2 + n;
    if (release && p.stream) ReleaseRead(*p.stream);
    return mixed;
  };
  // Offline, decode in pieces no larger than a ring's worth.
  constexpr int kPiece = 4096;
  for (int done = 0; done < frames;) {
    const int n = std::min(kPiece, frames - done);
    float* o = out + done * 2;
    for (auto& p : e.players) {
      if (e.decoderThreads || !p->stream) {
        if (mix(*p, o, n) < n) e.decoderBehind = true;
        continue;
      }
      // Offline, decoding catches up whenever the mixer runs dry.
      PumpStream(*p->stream);
      int mixed = mix(*p, o, n);
      while (mixed < n && PumpStream(*p->stream)) {
        mixed += mix(*p, o + mixed * 2, n - mixed);
      }
    }
    const bool seWasSilent = SeVoicesSilent(e.sePool);
    if (!MixSeVoices(e.sePool, o, n, ramp, e.renderFrame + done)) e.decoderBehind = true;
    if (!seWasSilent || !SeVoicesSilent(e.sePool)) e.sePool.soundsUntil = e.renderFrame + done + n;
    done += n;
  }
  ClampSamples(out, frames * 2);
  e.renderFrame += frames;
  for (auto& p : e.players) {
    PushMark(p->heard, {e.renderFrame, p->heardMs.load(std::memory_order_relaxed),
                        p->heardGen.load(std::memory_order_relaxed)});
    PublishSilence(*p);
  }
  PublishSilence(e.sePool);
  e.renders.fetch_add(1);
  if (e.renderFrame > e.clock.mixedFrames.load(std::memory_order_relaxed)) {
    e.clock.mixedFrames.store(e.renderFrame, std::memory_order_release);
  }
}


}  // namespace rvz
