#include "mix/mixer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "decode/sample_clamp.h"
#include "mix/se_mix.h"

namespace rvz {

std::unique_ptr<Mixer> CreateMixer(const MixerOptions& options) {
  auto m = std::make_unique<Mixer>();
  m->mixRate = options.mixRate;
  m->decoderThreads = options.decoderThreads;
  return m;
}

namespace {

constexpr int kBlockFrames = 256;
// How long the old start plays on at most while a new one is being decoded.
constexpr int kStartWaitMs = 20;

void TakeFade(BgmVoice::Mix& m, uint64_t fade, int ramp) {
  m.fadeSeen = fade;
  const FadeCommand command = UnpackFadeCommand(fade);
  // Even an instant fade gets the anti-click ramp.
  RampTo(m.fade, command.fadeIn ? 1.0f : 0.0f, std::max<int64_t>(command.frames, ramp));
}

// At a new start after Stop or a load: the fades asked before it are over,
// one asked since begins here. (Read again: a fade asked just before the
// reset may not have been seen yet.)
void ResetFade(BgmVoice& p, uint32_t fadeSequence, int ramp) {
  BgmVoice::Mix& m = p.mix;
  JumpTo(m.fade, 1);
  const uint64_t fade = p.fadeCommand.load(std::memory_order_acquire);
  m.fadeSeen = fade;
  if (UnpackFadeCommand(fade).sequence != fadeSequence) TakeFade(m, fade, ramp);
}

// Whether generation `gen` is passed in moving from `left` (UINT32_MAX:
// none yet) to `to`: after `left`, at or before `to` (counters that wrap).
bool GenReached(uint32_t gen, uint32_t left, uint32_t to) {
  const bool afterLeft = left == UINT32_MAX || static_cast<int32_t>(gen - left) > 0;
  return afterLeft && static_cast<int32_t>(to - gen) >= 0;
}

void FollowSettings(BgmVoice& p, int ramp, float masterVolume) {
  BgmVoice::Mix& m = p.mix;
  const float volume =
      p.muted.load(std::memory_order_relaxed) ? 0.0f : p.volume.load(std::memory_order_relaxed) * masterVolume;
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
  if (fade != m.fadeSeen) TakeFade(m, fade, ramp);
}

// Adds `n` frames of a BGM stream to `out` with the voice's gains.
void AddFrames(BgmVoice::Mix& m, const float* in, size_t n, float* out) {
  for (size_t i = 0; i < n; ++i) {
    const float g = NextGain(m.run) * NextGain(m.fade);
    out[2 * i] += in[2 * i] * g * NextGain(m.left);
    out[2 * i + 1] += in[2 * i + 1] * g * NextGain(m.right);
  }
}

// The file before a load: it plays on while the new one's first frames are
// not there (a short while at most), then ramps out. Returns the frames of
// `out` it takes up; the new file is heard after them.
int MixOutgoing(BgmVoice& p, float* out, int frames, int ramp, bool newReady, int64_t wait) {
  BgmVoice::Mix& m = p.outgoing.mix;
  float buf[kBlockFrames * 2];
  int done = 0;
  while (done < frames && OutgoingSounds(p)) {
    const bool hold = !newReady && m.awaitedFrames < wait;
    int64_t want = std::min(kBlockFrames, frames - done);
    if (hold) {
      want = std::min(want, wait - m.awaitedFrames);
    } else {
      RampToward(m.run, 0.0f, ramp);
    }
    if (m.run.target == 0) want = std::min(want, m.run.remaining);
    const size_t got = ReadFrames(*p.outgoing.stream, buf, static_cast<size_t>(want));
    if (got == 0) {
      JumpTo(m.run, 0);  // nothing left to ramp out over
      break;
    }
    AddFrames(m, buf, got, out + done * 2);
    if (hold) m.awaitedFrames += static_cast<int64_t>(got);
    done += static_cast<int>(got);
  }
  return done;
}

// What the reader of the voice's stream passed in the `got` frames it just
// read from ring index `from`, heard from output frame `at`: loop seams
// (several in one read only for a loop shorter than the read: one event
// then, its count saying how many) and, in the current start, the end.
void RecordReadEvents(BgmVoice& p, MixEvents* events, int64_t at, size_t got, uint64_t from, uint64_t seams,
                      bool current) {
  const BgmStream::Reader& r = p.stream->reader;
  BgmVoice::Mix& m = p.mix;
  if (r.seams != seams) {
    m.loops += static_cast<int64_t>(r.seams - seams);
    const int64_t into = static_cast<int64_t>(std::clamp<uint64_t>(r.seamIndex, from, from + got) - from);
    if (events) RecordMixEvent(*events, MixEventType::kBgmLooped, at + into, p.eventTag, 0, m.loops);
  }
  if (current && r.ended && !m.endTold) {
    m.endTold = true;
    if (events) RecordMixEvent(*events, MixEventType::kBgmEnded, at + static_cast<int64_t>(got), p.eventTag);
  }
}

// A scheduled start from silence: from the file's first frame it sounds at
// full gain on its very frame (no ramp to smear it: a file starts from its
// own silence), and a fade-in asked meanwhile rises from silence there.
void StartOnCue(BgmVoice& p, const BgmStream& s) {
  BgmVoice::Mix& m = p.mix;
  if (m.run.value != 0 || !Settled(m.run)) return;
  if (ReaderPositionMs(s) == 0) JumpTo(m.run, 1);
  if (m.fade.target == 1 && !Settled(m.fade)) {
    const int64_t frames = m.fade.length;
    JumpTo(m.fade, 0);
    RampTo(m.fade, 1, frames);
  }
}

}  // namespace

int MixPlayer(BgmVoice& p, float* out, int frames, int mixRate, int64_t atFrame, MixEvents* events,
              float masterVolume) {
  BgmStream* s = p.stream.get();
  if (!s) return frames;
  BgmVoice::Mix& m = p.mix;
  const int ramp = mixRate * kRampMs / 1000;
  FollowSettings(p, ramp, masterVolume);
  const uint32_t want = p.seekGen.load(std::memory_order_acquire);
  const bool ready = s->readyGen.load(std::memory_order_acquire) == want;
  const int64_t wait = int64_t{mixRate} * kStartWaitMs / 1000;
  // Read once, before the start it may wait for (PlayerPlayAt stores that
  // first): frames before it are mixed as if stopped.
  const bool playing = p.playing.load(std::memory_order_acquire);
  const int64_t startFrame = p.startFrame.load(std::memory_order_relaxed);
  const int holdUntil = playing ? static_cast<int>(std::clamp<int64_t>(startFrame - atFrame, 0, frames)) : 0;
  bool cue = playing && startFrame >= atFrame && startFrame < atFrame + frames;
  float buf[kBlockFrames * 2];
  int done = MixOutgoing(p, out, frames, ramp, ready, wait);
  bool starved = false;
  while (done < frames) {
    bool current = s->reader.gen == want;
    if (!current && m.run.value == 0) {
      // Silent now: move to the new generation (seek, stop, load).
      const bool replay = s->reader.ended;
      const uint32_t left = s->reader.gen;
      if (!SwitchGeneration(*s, want)) {
        starved = true;
        break;
      }
      JumpTo(m.run, 0);
      m.awaitedFrames = 0;
      // A Stop or load skipped over (a seek asked before it was heard) resets
      // the fade all the same.
      const FadeReset reset = UnpackFadeReset(p.fadeReset.load(std::memory_order_relaxed));
      if (GenReached(reset.gen, left, want)) ResetFade(p, reset.fadeSequence, ramp);
      // Loops count from a start after a stop, a load or the end.
      if (GenReached(reset.gen, left, want) || replay) m.loops = 0;
      m.endTold = false;
      current = true;
    }
    // A new start (a seek) is moved to once its first frames are there: till
    // then, for a short while at most, the old one plays on, so that its
    // ramp out is followed at once by the new one's ramp in.
    const bool awaiting = !current && !ready && m.awaitedFrames < wait;
    const bool waiting = done < holdUntil;
    const bool running = (current || awaiting) && playing && !waiting && !p.paused.load(std::memory_order_relaxed);
    if (running && current && std::exchange(cue, false)) StartOnCue(p, *s);
    RampToward(m.run, running ? 1.0f : 0.0f, ramp);
    if (!running && m.run.value == 0) {
      if (!current) continue;  // faded out: switch now
      if (waiting) {           // silent until its start
        done = holdUntil;
        continue;
      }
      break;  // stopped or paused: the position stays
    }
    int wantFrames = std::min(kBlockFrames, (waiting ? holdUntil : frames) - done);
    // A fade-out to silence reads no further than its last frame, so the
    // position stops (or the switch happens) exactly there.
    if (m.run.target == 0 && m.run.remaining > 0) {
      wantFrames = static_cast<int>(std::min<int64_t>(wantFrames, m.run.remaining));
    }
    const uint64_t readFrom = s->ring.ReadIndex();
    const uint64_t seams = s->reader.seams;
    const size_t got = ReadFrames(*s, buf, static_cast<size_t>(wantFrames));
    RecordReadEvents(p, events, atFrame + done, got, readFrom, seams, current);
    if (got == 0) {
      if (!current) {  // nothing left to fade out over: switch at once
        JumpTo(m.run, 0);
        continue;
      }
      starved = !s->reader.ended;  // else the end: silence from here on
      break;
    }
    const int64_t fadeLeft = m.fade.remaining;
    AddFrames(m, buf, got, out + done * 2);
    if (fadeLeft > 0 && Settled(m.fade) && events) {
      RecordMixEvent(*events, MixEventType::kFadeFinished, atFrame + done + fadeLeft, p.eventTag, 0, m.fade.target > 0);
    }
    if (awaiting) m.awaitedFrames += static_cast<int64_t>(got);
    done += static_cast<int>(got);
  }
  p.heardMs.store(ReaderPositionMs(*s), std::memory_order_relaxed);
  p.heardEnd.store(s->reader.ended, std::memory_order_relaxed);
  m.silent = (m.run.value == 0 || s->reader.ended) && !OutgoingSounds(p);
  p.heardGen.store(s->reader.gen, std::memory_order_release);
  return starved ? done : frames;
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
  e.events.madeAt = e.renderFrame;
  const auto mix = [&](BgmVoice& p, float* o, int n) {
    const bool wasSilent = p.mix.silent;
    const bool outgoing = OutgoingSounds(p);
    const int64_t at = e.renderFrame + (o - out) / 2;
    const int mixed = MixPlayer(p, o, n, e.mixRate, at, &e.events, e.bgmMasterVolume.load(std::memory_order_relaxed));
    const int64_t until = at + n;
    if (!wasSilent || !p.mix.silent) p.mix.soundsUntil = until;
    if (outgoing) p.outgoing.soundsUntil = until;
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
    if (!MixSeVoices(e.sePool, o, n, ramp, e.renderFrame + done, &e.events)) e.decoderBehind = true;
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
