#include "mix/mix_ready.h"

#include <algorithm>
#include <mutex>

#include "mix/se_mix.h"

namespace rvz {

namespace {

// What the queued markers say of generation `gen`: where it starts (null
// when not queued yet) and whether its end is queued by ring index `by`.
struct QueuedGeneration {
  const StreamMarker* start = nullptr;
  bool endBy = false;
};

// Markers after a tagged loop end the reader has not passed may be dropped
// and queued again by the producer at any time: they are not read.
QueuedGeneration FindQueued(const BgmStream& s, uint32_t gen, uint64_t by, uint64_t openLoopEnd) {
  QueuedGeneration q;
  for (uint64_t i = s.markers.Head(), tail = s.markers.PublishedTail(); i < tail; ++i) {
    const StreamMarker& m = s.markers.At(i);
    if (m.kind == MarkerKind::kLoopEnd && m.startIndex == openLoopEnd) break;
    if (m.gen != gen) continue;
    if (!q.start) q.start = &m;
    if (m.kind == MarkerKind::kEnd && m.startIndex <= by) q.endBy = true;
  }
  return q;
}

bool Sounds(const BgmVoice& p) {
  const bool running = p.playing.load(std::memory_order_relaxed) && !p.paused.load(std::memory_order_relaxed);
  return running || p.mix.run.value != 0 || !Settled(p.mix.run);
}

MixReadiness VoiceReadiness(const BgmVoice& p, size_t need, bool& wake) {
  const BgmStream* s = p.stream.get();
  if (!s || !p.decoderThreads) return MixReadiness::kReady;
  uint64_t readyUpTo = UINT64_MAX;
  const uint64_t openLoopEnd = OpenLoopEnd(*s, readyUpTo);
  uint64_t written = s->ring.PublishedWriteIndex();
  const uint64_t read = s->ring.ReadIndex();
  // As far ahead as the decoder goes, or the ring holds.
  const bool full = written - read >= s->decodeAhead || written - s->ring.ReleasedIndex() >= s->ring.Capacity();
  wake = !full && written - read < s->decodeAhead / 2;
  if (!Sounds(p)) return MixReadiness::kReady;  // nothing to hear yet
  const uint32_t want = p.seekGen.load(std::memory_order_acquire);
  if (s->reader.gen == want && s->reader.ended) return MixReadiness::kReady;
  // What follows a loop end about to be decoded again is not there yet.
  if (readyUpTo < written) written = std::max(readyUpTo, read);
  const QueuedGeneration queued = FindQueued(*s, want, written, openLoopEnd);
  uint64_t from = read;
  if (s->reader.gen != want) {
    if (!queued.start) {
      wake = !full;
      return full ? MixReadiness::kBlocked : MixReadiness::kWaiting;
    }
    from = queued.start->startIndex;
  }
  if ((written >= from && written - from >= need) || queued.endBy) return MixReadiness::kReady;
  wake = !full;
  return full ? MixReadiness::kBlocked : MixReadiness::kWaiting;
}

// Every sound decoded far enough, or to its end.
bool SeReady(const SePool& pool, int64_t need) {
  for (const SeVoice& v : pool.voices) {
    for (const SeSound* s : {&v.tail, &v.sound}) {
      if (!s->mix.active || s->sample->complete.load(std::memory_order_acquire)) continue;
      if (s->sample->readyFrames.load(std::memory_order_acquire) < s->mix.position + SeFramesNeeded(*s, need)) {
        return false;
      }
    }
  }
  return true;
}

void Wake(DecoderControl& c) {
  {
    std::lock_guard lock(c.mutex);
    c.wakeUp = true;
  }
  c.wake.notify_one();
}

}  // namespace

MixReadiness MixReadyFor(Mixer& m, int frames, DecoderWakes& wakes) {
  const size_t need = static_cast<size_t>(frames) + static_cast<size_t>(m.mixRate) * kRampMs / 1000;
  MixReadiness readiness = MixReadiness::kReady;
  wakes.controls.clear();
  {
    std::lock_guard lock(m.mixLock);
    for (const auto& p : m.players) {
      bool wake = false;
      const MixReadiness voice = VoiceReadiness(*p, need, wake);
      if (wake && p->wakeable) wakes.controls.push_back(p->wakeable);
      readiness = std::max(readiness, voice);
    }
    if (!SeReady(m.sePool, static_cast<int64_t>(need))) readiness = MixReadiness::kWaiting;
  }
  for (const auto& c : wakes.controls) Wake(*c);
  wakes.controls.clear();  // each control let go here, outside the lock
  return readiness;
}

}  // namespace rvz
