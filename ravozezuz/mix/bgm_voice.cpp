#include "mix/bgm_voice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/module_pin.h"

namespace rvz {

namespace {

constexpr auto kDecoderExitWait = std::chrono::seconds(2);

void Wake(BgmVoice& p) {
  DecoderControl* c = p.control.get();
  if (!c) return;
  {
    std::lock_guard lock(c->mutex);
    c->wakeUp = true;
  }
  c->wake.notify_one();
}

void DecoderLoop(std::shared_ptr<DecoderControl> c, std::shared_ptr<BgmStream> s) {
  bool tellWhenAhead = false;
  for (;;) {
    bool started = false;
    if (PumpStream(*s, &started)) {
      // A start is told twice: its first frames, then (the next pump fills
      // the ring) the rest of what it decodes ahead.
      const bool ahead = !started && std::exchange(tellWhenAhead, false);
      if (started) tellWhenAhead = true;
      if (started || ahead) {
        // Under the lock, so that once told to quit (and maybe outlived by
        // the mixer) it calls nothing more.
        std::lock_guard lock(c->mutex);
        if (!c->quit) NoteMixChange(*c->clock);
      }
      continue;
    }
    std::unique_lock lock(c->mutex);
    // Each pump fills the ring to 210 ms ahead (bgm_stream.cpp), so after a
    // nap of 80 ms at least 130 ms are still decoded; napping that long wakes
    // the decoder 12 times a second, each wake a cost beside the decoding.
    // A new start stuck behind older ones the mixer is about to skip (seeks
    // in quick succession), or a loop end to decode again once the output
    // takes back what it mixed past it, looks again soon, without the mixer
    // having to wake it.
    const bool soon = AwaitsSkip(*s) || s->producer.waitsForReader;
    const auto nap = soon ? std::chrono::milliseconds(2) : std::chrono::milliseconds(80);
    c->wake.wait_for(lock, nap, [&] { return c->wakeUp || c->quit; });
    if (c->quit) break;
    c->wakeUp = false;
  }
  std::lock_guard lock(c->mutex);
  c->done = true;
  c->wake.notify_all();
}

void StartDecoder(BgmVoice& p) {
  if (!p.decoderThreads || !p.stream) return;
  p.control = std::make_shared<DecoderControl>();
  p.control->clock = &p.clock;
  p.decoder = std::thread(DecoderLoop, p.control, p.stream);
}

// Restarts the stream at `ms` as a new generation; the mixer fades out what
// it plays, then moves over.
void StartAt(BgmVoice& p, double ms, bool resetFade = false) {
  if (!p.loaded) return;
  ms = std::clamp(ms, 0.0, PlayerTotalMs(p));
  const uint32_t gen = p.seekGen.load(std::memory_order_relaxed) + 1;
  p.seekTargetMs.store(ms, std::memory_order_relaxed);
  if (resetFade) p.fadeReset.store(PackFadeReset({gen, p.fadeSeq}), std::memory_order_relaxed);
  RequestStart(*p.stream, gen, FrameOfMs(p.stream->source, ms));
  p.seekGen.store(gen, std::memory_order_release);
  Wake(p);
  NoteMixChange(p.clock);
}

// A stopped voice's start requested again, as it stands, so that its
// decoder starts over with what changed; its fades stay as they are.
void StartAgain(BgmVoice& p) {
  const uint32_t gen = p.seekGen.load(std::memory_order_relaxed);
  const FadeReset reset = UnpackFadeReset(p.fadeReset.load(std::memory_order_relaxed));
  if (reset.gen == gen) p.fadeReset.store(PackFadeReset({gen + 1, reset.fadeSequence}), std::memory_order_relaxed);
  RequestStart(*p.stream, gen + 1, FrameOfMs(p.stream->source, p.seekTargetMs.load(std::memory_order_relaxed)));
  p.seekGen.store(gen + 1, std::memory_order_release);
  Wake(p);
  NoteMixChange(p.clock);
}

void SendFade(BgmVoice& p, bool fadeIn, int64_t frames) {
  const FadeCommand command{++p.fadeSeq, fadeIn, frames};
  p.fadeCommand.store(PackFadeCommand(command), std::memory_order_release);
  NoteMixChange(p.clock);
}

bool Ended(const BgmVoice& p) {
  return p.heardEnd.load(std::memory_order_acquire) &&
         p.heardGen.load(std::memory_order_acquire) == p.seekGen.load(std::memory_order_relaxed);
}

}  // namespace

BgmVoice::~BgmVoice() { StopDecoder(*this); }

RetiredDecoder RetireDecoder(BgmVoice& p) {
  RetiredDecoder d;
  if (!p.decoder.joinable()) return d;
  d.thread = std::move(p.decoder);
  d.control = std::move(p.control);
  {
    std::lock_guard lock(d.control->mutex);
    d.control->quit = true;
  }
  d.control->wake.notify_all();
  return d;
}

void JoinDecoder(RetiredDecoder& d) {
  if (!d.thread.joinable()) return;
  bool done = false;
  {
    std::unique_lock lock(d.control->mutex);
    done = d.control->wake.wait_for(lock, kDecoderExitWait, [&] { return d.control->done; });
  }
  if (done) {
    d.thread.join();
  } else {
    // It runs this library's code (and libvorbisfile's) whenever it comes
    // back: keep them loaded for good, so an unload cannot pull them away.
    PinThisModuleForever();
    d.thread.detach();  // it keeps its own references to what it uses
  }
}

void StopDecoder(BgmVoice& p) {
  RetiredDecoder d = RetireDecoder(p);
  JoinDecoder(d);
}

std::shared_ptr<BgmStream> OpenBgmFile(const std::string& path, std::string& error) {
  return OpenBgmSource(FileOrigin(path), error);
}

std::shared_ptr<BgmStream> OpenBgmSource(const ByteOrigin& origin, std::string& error) {
  auto stream = std::make_shared<BgmStream>();
  if (!OpenVorbisSource(origin, stream->source, error)) return nullptr;
  return stream;
}

bool LoadBgmFile(BgmVoice& p, const std::string& path, std::mutex& mixLock, std::string& error,
                 RetiredDecoder* old) {
  std::shared_ptr<BgmStream> opened = OpenBgmFile(path, error);
  return opened && LoadBgmFile(p, std::move(opened), mixLock, error, old);
}

bool LoadBgmFile(BgmVoice& p, std::shared_ptr<BgmStream> opened, std::mutex& mixLock, std::string& error,
                 RetiredDecoder* old) {
  std::shared_ptr<BgmStream> stream = std::move(opened);
  const VorbisSource& src = stream->source;
  // The first link's converter is made here, once: the decoder starts with
  // it. Any other rate is only tried.
  for (const LinkInfo& link : src.links) {
    if (link.rate != src.links[0].rate && !CanResample(link.rate, p.mixRate, error)) return false;
  }
  if (!ResetResampler(stream->producer.resampler, src.links[0].rate, p.mixRate, error)) return false;
  SizeStream(*stream, p.mixRate, p.keptFrames);
  stream->totalMs = src.totalMs;
  stream->endMs.store(src.totalMs);
  stream->endFrame.store(src.totalFrames);
  stream->loop.store(p.loop);

  // The old decoder only touches the old stream, which it holds: the new
  // one may start before it has ended.
  if (old) {
    *old = RetireDecoder(p);
  } else {
    StopDecoder(p);
  }
  std::shared_ptr<BgmStream> older;
  {
    std::lock_guard lock(mixLock);
    // The file before is heard ramping out from here, over what its ring
    // holds (its decoder is told to stop).
    older = std::exchange(p.outgoing.stream, std::exchange(p.stream, std::move(stream)));
    p.outgoing.streamSerial = p.streamSerial++;
    p.outgoing.mix = p.mix;
    p.outgoing.mix.awaitedFrames = 0;
    JumpTo(p.mix.run, 0);
    p.heardEnd.store(false);
  }
  older.reset();  // the file two loads ago, freed outside the mixer's lock
  p.loaded = true;
  p.sampleRate = src.links[0].rate;
  p.channels = src.links[0].channels;
  p.bitrate = src.bitrate;
  p.totalSamples = src.totalFrames;
  p.totalMs = src.totalMs;
  p.tagRegion = src.loop;
  p.regionSet = false;
  p.playing.store(false);
  p.paused.store(false);
  StartAt(p, 0, true);
  StartDecoder(p);
  std::shared_ptr<DecoderControl> control = p.control;
  {
    std::lock_guard lock(mixLock);
    p.wakeable.swap(control);
  }
  return true;  // the control before, if any, freed outside the lock
}

void PlayerPlay(BgmVoice& p) {
  if (!p.loaded) return;
  if (Ended(p)) StartAt(p, 0);
  p.startFrame.store(-1, std::memory_order_relaxed);
  p.paused.store(false);
  p.playing.store(true);
  NoteMixChange(p.clock);
}

void PlayerPlayAt(BgmVoice& p, int64_t frame) {
  if (!p.loaded || PlayerIsPlaying(p)) return;
  if (Ended(p)) StartAt(p, 0);
  // Before it plays: the mixer holds it until then.
  p.startFrame.store(frame, std::memory_order_relaxed);
  p.paused.store(false);
  p.playing.store(true);
  NoteMixChange(p.clock);
}

void PlayerStop(BgmVoice& p) {
  if (!p.loaded) return;
  p.playing.store(false);
  p.paused.store(false);
  StartAt(p, 0, true);  // a new start is heard without the old fade
}

void PlayerPause(BgmVoice& p, bool pause) {
  p.paused.store(pause);
  NoteMixChange(p.clock);
}

void PlayerSeekMs(BgmVoice& p, int64_t ms) { StartAt(p, static_cast<double>(ms)); }

void PlayerSetLoop(BgmVoice& p, bool loop) {
  p.loop = loop;
  if (!p.stream) return;
  p.stream->loop.store(loop);
  Wake(p);
  NoteMixChange(p.clock);
}

bool PlayerSetLoopRegion(BgmVoice& p, int64_t start, int64_t end) {
  if (!p.loaded) return false;
  const bool tags = start == -1 && end == -1;
  if (!tags && !(start >= 0 && start < end && end <= PlayerTotalSamples(p))) return false;
  p.regionSet = !tags;
  p.region = {true, start, end};
  SetRequestedRegion(*p.stream, start, end);
  if (!p.playing.load()) {
    StartAgain(p);
    return true;
  }
  Wake(p);
  NoteMixChange(p.clock);
  return true;
}

void PlayerLoopRegion(const BgmVoice& p, int64_t& start, int64_t& end) {
  if (p.regionSet) {
    start = p.region.start;
    end = p.region.end;
  } else if (p.tagRegion.tagged) {
    start = p.tagRegion.start;
    end = p.tagRegion.end;
  } else {
    start = 0;
    end = PlayerTotalSamples(p);
  }
}

float VolumeSetting(float volume) {
  // NaN -> 0; adding +0 turns -0 into +0, so it never reads back as "-0".
  return (volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f) + 0.0f;
}

float PanSetting(float pan) {
  return (pan >= -1.0f ? std::min(pan, 1.0f) : (pan < -1.0f ? -1.0f : 0.0f)) + 0.0f;
}

void PlayerSetVolume(BgmVoice& p, float volume) {
  p.volume.store(VolumeSetting(volume));
  NoteMixChange(p.clock);
}

void PlayerSetPan(BgmVoice& p, float pan) {
  p.pan.store(PanSetting(pan));
  NoteMixChange(p.clock);
}

void PlayerSetMute(BgmVoice& p, bool mute) {
  p.muted.store(mute);
  NoteMixChange(p.clock);
}

void PlayerStartFade(BgmVoice& p, bool fadeIn, int64_t durationMs) {
  // Beyond 2^40 ms (35 years) a fade is as good as endless; the cap keeps
  // the frame count from overflowing.
  const int64_t ms = std::clamp<int64_t>(durationMs, 0, int64_t{1} << 40);
  SendFade(p, fadeIn, ms * p.mixRate / 1000);
}

double PlayerPositionMs(const BgmVoice& p) {
  if (!p.loaded) return 0;
  const uint32_t gen = p.seekGen.load(std::memory_order_acquire);
  // What the listener hears now, a device buffer behind the mix.
  HeardMark mark;
  const double ms = !FindMark(p.heard, HeardFrame(p.clock), mark) || mark.gen != gen
                        ? p.seekTargetMs.load(std::memory_order_relaxed)
                        : mark.ms;
  // Never past the end, which may have come sooner than counted since the
  // seek or the mix.
  return std::min(ms, PlayerTotalMs(p));
}

double PlayerTotalMs(const BgmVoice& p) {
  return p.loaded ? p.stream->endMs.load(std::memory_order_acquire) : 0;
}

int64_t PlayerTotalSamples(const BgmVoice& p) {
  return p.loaded ? p.stream->endFrame.load(std::memory_order_acquire) : 0;
}

bool PlayerHeardSilent(const BgmVoice& p) {
  const int64_t from = p.silentFrom.load(std::memory_order_acquire);
  return from >= 0 && HeardFrameNow(p.clock, p.mixRate) >= from;
}

bool OutgoingHeardSilent(const BgmVoice& p) {
  const int64_t from = p.outgoingSilentFrom.load(std::memory_order_acquire);
  return from >= 0 && HeardFrameNow(p.clock, p.mixRate) >= from;
}

void SaveOutgoing(const BgmVoice& p, BgmVoice::Snapshot& m) {
  m.outgoing.sounds = OutgoingSounds(p);
  if (!m.outgoing.sounds) return;
  const BgmStream& s = *p.outgoing.stream;
  m.outgoing = {true, p.outgoing.streamSerial, s.ring.ReadIndex(), s.markers.Head(), s.reader, p.outgoing.mix};
}

void RestoreOutgoing(BgmVoice& p, const BgmVoice::Snapshot& m, bool atFrame) {
  BgmVoice::Outgoing& o = p.outgoing;
  if (!o.stream) return;
  BgmStream& s = *o.stream;
  // Its ring keeps what it held at the load: nothing of it is released since.
  const auto back = [&](uint64_t ringRead, uint64_t markerHead, const BgmStream::Reader& reader,
                        const BgmVoice::Mix& mix) {
    s.ring.Rewind(ringRead);
    s.markers.Rewind(markerHead);
    s.reader = reader;
    o.mix = mix;
    p.mix.silent = false;
  };
  if (atFrame && m.streamSerial == o.streamSerial) {
    back(m.ringRead, m.markerHead, m.reader, m.mix);  // before the load: the ramp out starts again
    o.mix.awaitedFrames = 0;
  } else if (atFrame && m.outgoing.sounds && m.outgoing.streamSerial == o.streamSerial) {
    back(m.outgoing.ringRead, m.outgoing.markerHead, m.outgoing.reader, m.outgoing.mix);
  } else {
    JumpTo(o.mix.run, 0);  // silent by then
  }
}

bool PlayerIsPlaying(const BgmVoice& p) {
  return p.loaded && p.playing.load() && !p.paused.load() && !Ended(p);
}

}  // namespace rvz
