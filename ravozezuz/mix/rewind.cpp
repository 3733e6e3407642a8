#include "mix/rewind.h"

#include <algorithm>
#include <mutex>
#include <utility>


namespace rvz {

namespace {

size_t SlotOf(const MixHistory& h, uint64_t n) { return static_cast<size_t>(n % h.frames.size()); }

void SaveVoice(BgmVoice& p, size_t slot, int64_t frame) {
  BgmVoice::Snapshot& m = p.snapshots[slot];
  m.frame = frame;
  m.streamSerial = p.streamSerial;
  if (BgmStream* s = p.stream.get()) {
    m.ringRead = s->ring.ReadIndex();
    m.markerHead = s->markers.Head();
    m.reader = s->reader;
  }
  m.mix = p.mix;
  m.heardMs = p.heardMs.load(std::memory_order_relaxed);
  m.heardGen = p.heardGen.load(std::memory_order_relaxed);
  m.heardEnd = p.heardEnd.load(std::memory_order_relaxed);
  SaveOutgoing(p, m);
}

void RestoreVoice(BgmVoice& p, size_t slot, int64_t frame) {
  BgmStream* s = p.stream.get();
  if (!s) return;
  const BgmVoice::Snapshot& m = p.snapshots[slot];
  if (m.frame == frame && m.streamSerial == p.streamSerial) {
    s->ring.Rewind(m.ringRead);
    s->markers.Rewind(m.markerHead);
    s->reader = m.reader;
    p.mix = m.mix;
    p.heardMs.store(m.heardMs, std::memory_order_relaxed);
    p.heardGen.store(m.heardGen, std::memory_order_relaxed);
    p.heardEnd.store(m.heardEnd, std::memory_order_relaxed);
    RestoreOutgoing(p, m, true);
    PublishSilence(p);
    return;
  }
  // The file was loaded after that frame: back to its start, where nothing
  // of it was read yet (nothing of it was released either, see Release).
  s->ring.Rewind(0);
  s->markers.Rewind(0);
  s->reader = BgmStream::Reader{};
  JumpTo(p.mix.run, 0);
  p.heardGen.store(UINT32_MAX, std::memory_order_relaxed);
  p.heardEnd.store(false, std::memory_order_relaxed);
  p.mix.silent = true;
  RestoreOutgoing(p, m, m.frame == frame);
  PublishSilence(p);
}

SeSoundSnapshot* SeSlot(SePool& pool, size_t slot) {
  const size_t perSlot = pool.voices.size() * 2;
  if (perSlot == 0 || pool.snapshots.size() < (slot + 1) * perSlot) return nullptr;
  return &pool.snapshots[slot * perSlot];
}

void SaveSe(SePool& pool, size_t slot, int64_t frame) {
  SeSoundSnapshot* m = SeSlot(pool, slot);
  if (!m) return;
  pool.snapshotFrames[slot] = frame;
  pool.snapshotSoundsUntil[slot] = pool.soundsUntil;
  for (const SeVoice& v : pool.voices) {
    for (const SeSound* s : {&v.sound, &v.tail}) {
      *m++ = {s->serial, s->mix};
    }
  }
}

// Each sound takes back what the snapshot had of it; one started since
// starts over (or, stopped already, stays silent). The caller's part (which
// sound, its settings, whether it is stopping) is as it is now.
void RestoreSe(SePool& pool, size_t slot, int64_t frame) {
  const SeSoundSnapshot* m = SeSlot(pool, slot);
  if (!m || pool.snapshotFrames[slot] != frame) return;
  pool.soundsUntil = pool.snapshotSoundsUntil[slot];
  for (SeVoice& v : pool.voices) {
    for (SeSound* s : {&v.sound, &v.tail}) {
      if (!s->sample) continue;
      const SeSoundSnapshot* was = m[0].serial == s->serial ? &m[0] : m[1].serial == s->serial ? &m[1] : nullptr;
      if (was) {
        s->mix = was->mix;
      } else {
        s->mix = SeSoundMix{};
        s->mix.active = !s->stopping;
      }
    }
    m += 2;
  }
}

// Lets each stream reuse what the oldest snapshot kept no longer needs.
void Release(Mixer& e) {
  MixHistory& h = e.history;
  for (auto& p : e.players) {
    BgmStream* s = p->stream.get();
    if (!s) continue;
    if (h.first == h.next) {
      ReleaseRead(*s);
      continue;
    }
    // The oldest snapshot of this file; none when it was loaded after all
    // of them, and then a rewind goes back to its start.
    for (uint64_t n = h.first; n != h.next; ++n) {
      const size_t slot = SlotOf(h, n);
      const BgmVoice::Snapshot& m = p->snapshots[slot];
      if (m.frame == h.frames[slot] && m.streamSerial == p->streamSerial) {
        s->ring.Release(m.ringRead);
        s->markers.Release(m.markerHead);
        break;
      }
    }
  }
}

void TakeSnapshot(Mixer& e, int64_t frame) {
  MixHistory& h = e.history;
  if (h.next - h.first == h.frames.size()) {
    ++h.first;
    Release(e);
  }
  const size_t slot = SlotOf(h, h.next++);
  h.frames[slot] = frame;
  for (auto& p : e.players) SaveVoice(*p, slot, frame);
  SaveSe(e.sePool, slot, frame);
  SaveEvents(e.events, slot);
}

}  // namespace

void EnableMixHistory(Mixer& e, int chunkFrames, int slots) {
  std::lock_guard lock(e.mixLock);
  MixHistory& h = e.history;
  h.chunkFrames = std::max(chunkFrames, 1);
  h.frames.assign(static_cast<size_t>(std::max(slots, 1)), -1);
  h.first = h.next = 0;
  for (auto& p : e.players) p->snapshots.assign(h.frames.size(), BgmVoice::Snapshot{});
  SePool& pool = e.sePool;
  pool.snapshotFrames.assign(h.frames.size(), -1);
  pool.snapshotSoundsUntil.assign(h.frames.size(), 0);
  pool.snapshots.assign(h.frames.size() * pool.voices.size() * 2, SeSoundSnapshot{});
  e.events.kept.assign(h.frames.size(), MixEvents::Kept{});
}

void RenderMixKept(Mixer& e, float* out, int frames) {
  MixHistory& h = e.history;
  for (int done = 0; done < frames;) {
    // A chunk at a time: a caller waits for one chunk at most, not for all
    // that is written ahead.
    std::lock_guard lock(e.mixLock);
    int n = frames - done;
    if (h.chunkFrames > 0) {
      const int64_t at = e.renderFrame;
      const int64_t into = at % h.chunkFrames;
      if (into == 0) TakeSnapshot(e, at);
      n = static_cast<int>(std::min<int64_t>(n, h.chunkFrames - into));
    }
    RenderMixHeld(e, out + 2 * static_cast<size_t>(done), n);
    done += n;
  }
}

int64_t RewindMix(Mixer& e, int64_t frame) {
  std::lock_guard lock(e.mixLock);
  MixHistory& h = e.history;
  uint64_t n = h.first;
  while (n != h.next && h.frames[SlotOf(h, n)] < frame) ++n;
  if (n == h.next) return e.renderFrame;
  const size_t slot = SlotOf(h, n);
  const int64_t at = h.frames[slot];
  for (auto& p : e.players) {
    RestoreVoice(*p, slot, at);
    DropMarksAfter(p->heard, at);
  }
  RestoreSe(e.sePool, slot, at);
  RestoreEvents(e.events, slot);
  DropEventsMadeFrom(e.events, at);
  PublishSilence(e.sePool);
  h.next = n;  // taken again as the mix goes on from here
  e.renderFrame = at;
  return at;
}

bool MixAwaitsDecoder(Mixer& e) {
  std::lock_guard lock(e.mixLock);
  if (std::exchange(e.decoderBehind, false)) return true;
  for (auto& p : e.players) {
    if (p->stream && p->stream->reader.gen != p->seekGen.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

void ForgetMixBefore(Mixer& e, int64_t frame) {
  std::lock_guard lock(e.mixLock);
  MixHistory& h = e.history;
  const uint64_t before = h.first;
  while (h.first != h.next && h.frames[SlotOf(h, h.first)] < frame) ++h.first;
  if (h.first != before) Release(e);
}

}  // namespace rvz
