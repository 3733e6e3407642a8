#include "mix/bgm_stream.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

namespace rvz {

namespace {

// The decoder runs this far ahead of the mixer. The ring holds that, what an
// output that writes far ahead keeps until it is heard (mix_history.h), and
// room for a new start (a seek) to be decoded while both are still there:
// after a seek the new start has at least the room, the old frames it skips
// being held until what was written of them is heard.
constexpr int kDecodeAheadMs = 210;
constexpr int kSeekRoomMs = 190;
constexpr int kChunkFrames = 1024;
// Without an output that mixes again, a loop end is decoded the other way
// only while the reader is at least this far from it, so that it never
// waits there.
constexpr int kLoopEndLeadMs = 20;
// Looks this many times for a reader to let go of a loop end (the decoder
// thread naps briefly in between: bgm_voice.cpp).
constexpr int kLoopEndWaits = 150;

void PushMarker(BgmStream& s, const StreamMarker& m) {
  BgmStream::Producer& p = s.producer;
  if (!p.pending.empty() || !s.markers.Push(m)) p.pending.push_back(m);
}

// A new run of the resampler, its input from source frame `fromFrame` on.
void BeginRun(BgmStream& s, int rate, int64_t fromFrame) {
  BgmStream::Producer& p = s.producer;
  // Every link's rate was checked when the file was loaded (CanResample);
  // should soxr still refuse, the run is silent rather than at the wrong rate.
  std::string error;
  ResetResampler(p.resampler, rate, s.mixRate, error);
  p.runStartIndex = p.producedIndex;
  p.runInputFrames = 0;
  p.pieceFrame = fromFrame;
  p.pieceInput = 0;
}

// The region asked for from code, read whole; false while it is being
// written (it is taken next time).
bool ReadRequestedRegion(const BgmStream& s, uint32_t& serial, int64_t& start, int64_t& end) {
  serial = s.regionSerial.load(std::memory_order_acquire);
  if (serial & 1) return false;
  start = s.regionStart.load(std::memory_order_acquire);
  end = s.regionEnd.load(std::memory_order_acquire);
  return s.regionSerial.load(std::memory_order_relaxed) == serial;
}

// Marks the open loop end as going `way`, decided for the region taken last.
void DecideLoopEnd(BgmStream& s, uint64_t index, LoopWay way, LoopEndHold hold) {
  s.decidedRegion.store(s.producer.regionSerial, std::memory_order_relaxed);
  s.loopEnd.store(PackLoopEnd(index, way, hold), std::memory_order_release);
}

// Takes the region asked for since the last one taken. `at` is the source
// frame decoding has reached: what comes before it is decoded already. A
// new start (`fresh`) takes it whole; a pass already past its end ends
// where it was going to, then jumps to its start, and loops over it from
// there.
void TakeRegion(BgmStream& s, int64_t at, bool fresh) {
  BgmStream::Producer& p = s.producer;
  uint32_t serial = 0;
  int64_t start = -1, end = -1;
  if (!ReadRequestedRegion(s, serial, start, end) || serial == p.regionSerial) return;
  p.regionSerial = serial;
  VorbisSource& src = s.source;
  const int64_t total = src.totalFrames;
  const LoopRegion want = start < 0 ? p.tags : LoopRegion{!(start == 0 && end >= total), start, end};
  const int64_t newEnd = want.tagged ? want.end : total;
  if (fresh || at <= newEnd) {
    src.loop = want;
    p.loopPending = false;
    p.pastLoopEnd = false;
    return;
  }
  const bool toLoopEnd = src.loop.tagged && !p.pastLoopEnd && at <= src.loop.end;
  src.loop = {true, want.start, toLoopEnd ? src.loop.end : total};
  p.loopPending = true;
  p.nextLoop = want;
}

void ForgetLoopEnd(BgmStream& s) {
  s.producer.choice.active = false;
  s.producer.waitsForReader = false;
  s.loopEnd.store(kNoLoopEnd, std::memory_order_release);
}

void Restart(BgmStream& s, uint32_t gen, int64_t frame) {
  BgmStream::Producer& p = s.producer;
  p.gen = gen;
  p.started = true;
  p.atEnd = false;
  p.pending.clear();
  p.staging.clear();
  p.stagingPos = 0;
  p.producedIndex = s.ring.WriteIndex();
  p.startIndex = p.producedIndex;
  p.lastSeamIndex = p.producedIndex;
  p.mayJump = true;
  p.pastLoopEnd = false;
  p.skipFrames = 0;
  ForgetLoopEnd(s);
  VorbisSource& src = s.source;
  frame = std::clamp<int64_t>(frame, 0, src.totalFrames);
  if (std::exchange(p.loopPending, false)) src.loop = p.nextLoop;
  TakeRegion(s, frame, true);
  const bool ok = SeekFrame(src, frame);
  BeginRun(s, src.links[static_cast<size_t>(LinkOfFrame(src, frame))].rate, frame);
  const double ms = MsOfFrame(src, frame);
  p.endMs = s.endMs.load(std::memory_order_relaxed);
  PushMarker(s, {gen, MarkerKind::kSegment, p.producedIndex, ms});
  if (!ok) {
    // The file cannot be reached any more (shrunk, damaged): the generation
    // is over at once.
    p.atEnd = true;
    PushMarker(s, {gen, MarkerKind::kEnd, p.producedIndex, ms});
  }
}

// Counts what was added to staging from `fromFloats` on; a run restarted
// before frames already in the ring drops its output of them.
void AppendStaging(BgmStream& s, size_t fromFloats) {
  BgmStream::Producer& p = s.producer;
  size_t made = (p.staging.size() - fromFloats) / 2;
  if (p.skipFrames > 0) {
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(p.skipFrames, made));
    const auto from = p.staging.begin() + static_cast<std::ptrdiff_t>(fromFloats);
    p.staging.erase(from, from + static_cast<std::ptrdiff_t>(skip * 2));
    p.skipFrames -= skip;
    made -= skip;
  }
  p.producedIndex += made;
}

void FinishStream(BgmStream& s) {
  BgmStream::Producer& p = s.producer;
  const size_t before = p.staging.size();
  DrainAppend(p.resampler, p.staging);
  AppendStaging(s, before);
  p.atEnd = true;
  PushMarker(s, {p.gen, MarkerKind::kEnd, p.producedIndex, p.endMs});
}

void SetLoopWay(BgmStream& s, LoopWay way) {
  uint64_t w = s.loopEnd.load(std::memory_order_relaxed);
  while (w != kNoLoopEnd &&
         !s.loopEnd.compare_exchange_weak(w, PackLoopEnd(LoopEndIndex(w), way, LoopEndHeld(w)),
                                          std::memory_order_acq_rel)) {
  }
}

// Marks the tagged loop end just reached as open to another way, with what
// it takes to decode again from there: the frames before the marker must
// not depend on the way (the resampler's reach ahead of the seam is after
// it), and a restarted run must make exactly the frames this one makes
// after it. Left as decoded when that cannot be (the marker queue full, the
// run's latest stretch of the file too short to restart in).
void OfferLoopEnd(BgmStream& s, LoopWay way, int64_t endFrame) {
  BgmStream::Producer& p = s.producer;
  const Resampler& r = p.resampler;
  if (!p.pending.empty() || s.markers.Full() || r.inRate == 0) return;
  const int64_t lookAhead = OutputLookAhead(r);
  const int64_t seam = static_cast<int64_t>(p.runStartIndex) +
                       std::llround(OutputFramesFor(r, static_cast<double>(p.runInputFrames)));
  const int64_t index = std::max(static_cast<int64_t>(p.producedIndex), seam - lookAhead);
  // A restarted run makes the same frames as this one where its phase is
  // this one's (a whole number of the rates' common period in) and once past
  // its own start (twice the filter's reach before the marker).
  const int common = std::gcd(r.inRate, r.outRate);
  const int64_t periodIn = r.inRate / common;
  const int64_t periodOut = r.outRate / common;
  const int64_t room = index - 2 * lookAhead - static_cast<int64_t>(p.runStartIndex);
  int64_t input = room >= 0 ? std::min(room / periodOut, p.runInputFrames / periodIn) * periodIn : -1;
  if (input < p.pieceInput) {
    if (p.pieceInput > 0) return;
    input = 0;  // the run's own start: restarted there it is the same run
  }
  BgmStream::Producer::LoopEndChoice& c = p.choice;
  c.active = true;
  c.again = false;
  c.waits = 0;
  c.index = static_cast<uint64_t>(index);
  c.rate = r.inRate;
  c.runFrame = p.pieceFrame + (input - p.pieceInput);
  c.runIndex = p.runStartIndex + static_cast<uint64_t>(input / periodIn * periodOut);
  c.lastSeamIndex = p.lastSeamIndex;
  c.mayJump = p.mayJump;
  c.endFrame = endFrame;
  c.loop = s.source.loop;
  c.pastLoopEnd = p.pastLoopEnd;
  c.loopPending = p.loopPending;
  c.nextLoop = p.nextLoop;
  c.regionSerial = p.regionSerial;
  DecideLoopEnd(s, c.index, way, LoopEndHold::kOpen);
  s.markers.Push({p.gen, MarkerKind::kLoopEnd, c.index, 0});
  c.markersAfter = s.markers.Tail();
}

// At a tagged loop end: goes the way the loop setting says now, open to the
// other while the reader has not passed it. True to jump to the loop's start.
bool ChooseAtLoopEnd(BgmStream& s, bool looping) {
  BgmStream::Producer& p = s.producer;
  BgmStream::Producer::LoopEndChoice& c = p.choice;
  const LoopWay way = looping ? LoopWay::kBack : LoopWay::kOn;
  if (c.active && c.again) {
    c.again = false;
    s.decidedRegion.store(p.regionSerial, std::memory_order_relaxed);
    SetLoopWay(s, way);
  } else if (!c.active) {
    OfferLoopEnd(s, way, s.source.nextFrame);
  }  // else an earlier loop end is still open (a loop shorter than the lead): this one stays
  p.pastLoopEnd = !looping;
  return looping;
}

// Decodes again from the open loop end when the loop setting has changed
// since it was decoded and the reader is not past it. True when it did.
bool DecodeLoopEndAgain(BgmStream& s) {
  BgmStream::Producer& p = s.producer;
  BgmStream::Producer::LoopEndChoice& c = p.choice;
  p.waitsForReader = false;
  if (!c.active) return false;
  uint64_t w = s.loopEnd.load(std::memory_order_acquire);
  if (LoopEndHeld(w) == LoopEndHold::kTaken && s.ring.ReleasedIndex() > c.index) {
    ForgetLoopEnd(s);  // passed for good: the next loop end can be offered
    return false;
  }
  const LoopWay want = s.loop.load(std::memory_order_relaxed) ? LoopWay::kBack : LoopWay::kOn;
  const LoopWay way = LoopEndWay(w);
  uint32_t serial = 0;
  int64_t start = 0, end = 0;
  const bool regionChanged = ReadRequestedRegion(s, serial, start, end) && serial != c.regionSerial;
  const bool wrongWay = (way == LoopWay::kBack || way == LoopWay::kOn) && way != want;
  if (way == LoopWay::kUndecided || !(wrongWay || regionChanged)) return false;
  if (LoopEndHeld(w) == LoopEndHold::kTaken) {
    // Mixed ahead past it: the output is about to mix that again, and the
    // reader, back before it, lets it go when it reads on. Looked at often
    // for a while (a paused reader may not read on for long).
    p.waitsForReader = ++c.waits <= kLoopEndWaits;
    return false;
  }
  const uint64_t lead = static_cast<uint64_t>(s.mixRate) * kLoopEndLeadMs / 1000;
  if (!s.keepsHistory && c.index < s.ring.ReadIndex() + lead) return false;
  if (!s.loopEnd.compare_exchange_strong(w, PackLoopEnd(c.index, LoopWay::kUndecided, LoopEndHold::kRewriting),
                                         std::memory_order_acq_rel)) {
    return false;
  }
  s.ring.Truncate(c.index);
  s.markers.Truncate(c.markersAfter);
  VorbisSource& src = s.source;
  src.loop = c.loop;
  p.pastLoopEnd = c.pastLoopEnd;
  p.loopPending = c.loopPending;
  p.nextLoop = c.nextLoop;
  p.regionSerial = c.regionSerial;
  TakeRegion(s, c.endFrame, false);
  c.regionSerial = p.regionSerial;
  // Still a loop end (or the file's end) for the region now; one the region
  // moved further on goes on either way.
  const bool endsHere =
      c.endFrame >= src.totalFrames || (src.loop.tagged && !p.pastLoopEnd && src.loop.end == c.endFrame);
  // The reader may pass now: it reads what follows as it comes.
  DecideLoopEnd(s, c.index, endsHere ? LoopWay::kUndecided : LoopWay::kEither, LoopEndHold::kOpen);
  p.pending.clear();
  p.staging.clear();
  p.stagingPos = 0;
  p.atEnd = false;
  p.producedIndex = c.index;
  p.lastSeamIndex = c.lastSeamIndex;
  p.mayJump = c.mayJump;
  BeginRun(s, c.rate, c.runFrame);
  p.runStartIndex = c.runIndex;
  p.skipFrames = c.index - c.runIndex;
  c.again = endsHere;
  c.waits = 0;
  if (!SeekFrame(s.source, c.runFrame)) {
    p.atEnd = true;
    PushMarker(s, {p.gen, MarkerKind::kEnd, c.index, p.endMs});
  }
  return true;
}

// Decodes one chunk into staging, or handles the end of the playable range.
void ProduceChunk(BgmStream& s) {
  BgmStream::Producer& p = s.producer;
  VorbisSource& src = s.source;
  const bool looping = s.loop.load(std::memory_order_relaxed);
  // A region asked for since, from what is not decoded yet (a restarted run
  // still making frames the ring holds has decoded up to its loop end).
  const BgmStream::Producer::LoopEndChoice& c = p.choice;
  TakeRegion(s, p.skipFrames > 0 && c.active ? std::max(src.nextFrame, c.endFrame) : src.nextFrame, false);
  int64_t stop = src.totalFrames;
  // A tagged loop end is stopped at whichever way it goes on.
  if (src.loop.tagged && src.nextFrame <= src.loop.end && !p.pastLoopEnd) stop = src.loop.end;

  p.decoded.resize(static_cast<size_t>(kChunkFrames) * 2);
  int link = 0;
  const int n = ReadStereo(src, p.decoded.data(), kChunkFrames, stop, &link);
  if (n > 0) {
    const int rate = src.links[static_cast<size_t>(link)].rate;
    if (rate != p.resampler.inRate) {
      // A chained link at another rate: finish the old run exactly.
      const size_t before = p.staging.size();
      DrainAppend(p.resampler, p.staging);
      AppendStaging(s, before);
      BeginRun(s, rate, src.nextFrame - n);
    }
    const size_t before = p.staging.size();
    ResampleAppend(p.resampler, p.decoded.data(), n, p.staging);
    AppendStaging(s, before);
    p.runInputFrames += n;
    p.mayJump = true;
    return;
  }
  // The end of the range. Decoding goes on from the loop's start without
  // breaking the resampler's run, so the seam is as smooth as the music
  // itself. At a tagged loop end the jump is certain (looping was on); at
  // the file's end the reader decides. A loop that yields nothing (damage
  // at its start) ends instead of spinning.
  // Decoding that stops short of where it should (the file shrank, or is
  // damaged beyond its headers' claims) is the file's end too: what cannot
  // be decoded is not waited for nor looped over as a plain segment.
  const int64_t endFrame = std::min(src.nextFrame, src.totalFrames);
  const bool atFileEnd = src.damaged || endFrame >= src.totalFrames || endFrame < stop;
  if (atFileEnd) {
    p.endMs = MsOfFrame(src, endFrame);
    // Wherever it is: the length is what can be heard, however the file came
    // to end sooner than counted (cut while playing, damaged).
    if (endFrame < s.endFrame.load(std::memory_order_relaxed)) {
      s.endMs.store(p.endMs, std::memory_order_relaxed);
      s.endFrame.store(endFrame, std::memory_order_release);
    }
  }
  if (src.loop.tagged && !atFileEnd && stop == src.loop.end && !ChooseAtLoopEnd(s, looping)) return;
  if (p.mayJump) {
    const int64_t loopStart = src.loop.tagged ? src.loop.start : 0;
    const double seam = OutputFramesFor(p.resampler, static_cast<double>(p.runInputFrames));
    uint64_t seamIndex = p.runStartIndex + static_cast<uint64_t>(std::llround(seam));
    const bool shortLoop = p.producedIndex < p.lastSeamIndex;
    if (atFileEnd && !shortLoop) {
      // The reader decides at the file's end; a region set since may still
      // send it elsewhere.
      if (!p.choice.active) {
        OfferLoopEnd(s, LoopWay::kEither, src.totalFrames);
      } else if (p.choice.again) {
        p.choice.again = false;
        DecideLoopEnd(s, p.choice.index, LoopWay::kEither, LoopEndHold::kOpen);
      }
    }
    if (shortLoop) {
      // A loop shorter than the resampler's delay: its output would never
      // catch up with the seams (and the markers would fill up). Flush it
      // and begin the next pass afresh.
      const size_t before = p.staging.size();
      DrainAppend(p.resampler, p.staging);
      AppendStaging(s, before);
      seamIndex = p.producedIndex;
      BeginRun(s, src.links[static_cast<size_t>(LinkOfFrame(src, loopStart))].rate, loopStart);
    }
    if (SeekFrame(src, loopStart)) {
      p.pieceFrame = loopStart;
      p.pieceInput = p.runInputFrames;
      p.pastLoopEnd = false;
      if (std::exchange(p.loopPending, false)) src.loop = p.nextLoop;
      PushMarker(s, {p.gen, atFileEnd ? MarkerKind::kEndOrLoop : MarkerKind::kSegment, seamIndex,
                     MsOfFrame(src, loopStart), p.endMs});
      p.lastSeamIndex = seamIndex;
      p.mayJump = false;
      return;
    }
  }
  FinishStream(s);
}

}  // namespace

void SizeStream(BgmStream& s, int mixRate, size_t keptFrames) {
  s.mixRate = mixRate;
  s.decodeAhead = static_cast<size_t>(mixRate) * kDecodeAheadMs / 1000;
  s.keepsHistory = keptFrames > 0;
  s.producer.tags = s.source.loop;
  s.ring.Allocate(keptFrames + static_cast<size_t>(mixRate) * (kDecodeAheadMs + kSeekRoomMs) / 1000);
  s.producer.decoded.reserve(static_cast<size_t>(kChunkFrames) * 2);
  s.producer.staging.reserve(static_cast<size_t>(kChunkFrames) * 16);
}

BgmStream::~BgmStream() {
  FreeResampler(producer.resampler);
  CloseVorbisSource(source);
}

void RequestStart(BgmStream& s, uint32_t gen, int64_t frame) {
  s.requestedFrame.store(frame, std::memory_order_relaxed);
  s.requestedGen.store(gen, std::memory_order_release);
}

void SetRequestedRegion(BgmStream& s, int64_t start, int64_t end) {
  const uint32_t n = s.regionSerial.load(std::memory_order_relaxed);
  s.regionSerial.store(n + 1, std::memory_order_relaxed);
  s.regionStart.store(start, std::memory_order_release);
  s.regionEnd.store(end, std::memory_order_release);
  s.regionSerial.store(n + 2, std::memory_order_release);
}

namespace {

// What the current generation may still write: it runs decodeAhead ahead of
// the reader, counted from its own start (what the reader has yet to skip
// of older generations takes none of it; the ring's free frames bound it).
size_t RoomFrames(const BgmStream& s) {
  const uint64_t from = std::max(s.ring.ReadIndex(), s.producer.startIndex);
  const size_t ahead = static_cast<size_t>(s.ring.WriteIndex() - std::min(from, s.ring.WriteIndex()));
  return ahead < s.decodeAhead ? s.decodeAhead - ahead : 0;
}

void NoteReady(BgmStream& s) {
  if (s.readyGen.load(std::memory_order_relaxed) != s.producer.gen) {
    s.readyGen.store(s.producer.gen, std::memory_order_release);
  }
}

}  // namespace

bool AwaitsSkip(const BgmStream& s) {
  const BgmStream::Producer& p = s.producer;
  return p.stagingPos < p.staging.size() / 2 && RoomFrames(s) > 0 && s.ring.FreeFrames() == 0;
}

bool PumpStream(BgmStream& s, bool* started) {
  BgmStream::Producer& p = s.producer;
  const uint32_t gen = s.requestedGen.load(std::memory_order_acquire);
  bool progress = false;
  bool restarted = false;
  if (!p.started || gen != p.gen) {
    Restart(s, gen, s.requestedFrame.load(std::memory_order_relaxed));
    progress = true;
    restarted = true;
  } else if (DecodeLoopEndAgain(s)) {
    // Told like a new start: an output that mixed the old way mixes again.
    progress = true;
    restarted = true;
  }
  for (;;) {
    // Frames after a marker must not reach the ring before it.
    while (!p.pending.empty()) {
      if (!s.markers.Push(p.pending.front())) return progress;
      p.pending.erase(p.pending.begin());
      progress = true;
    }
    const size_t staged = p.staging.size() / 2;
    if (p.stagingPos < staged) {
      const size_t n =
          s.ring.Write(p.staging.data() + p.stagingPos * 2, std::min(staged - p.stagingPos, RoomFrames(s)));
      p.stagingPos += n;
      progress = progress || n > 0;
      if (n > 0) NoteReady(s);
      if (restarted && started && n > 0) {
        *started = true;
        return true;
      }
      if (p.stagingPos < staged) return progress;
    }
    p.staging.clear();
    p.stagingPos = 0;
    if (p.atEnd) {
      NoteReady(s);  // its end is queued
      return progress;
    }
    ProduceChunk(s);
    progress = true;
  }
}

namespace {

// The reader at a kLoopEnd marker: whether it may pass now (and it is then
// the reader's). It waits while what follows is dropped and, with `choose`
// and its mix to be made again, while what follows goes the other way than
// the loop setting. Passing it otherwise (skipping to another generation)
// holds it all the same, so that nothing is dropped under the reader.
bool PassLoopEnd(BgmStream& s, uint64_t index, bool choose) {
  uint64_t w = s.loopEnd.load(std::memory_order_acquire);
  if (w == kNoLoopEnd || LoopEndIndex(w) != index) return true;  // as decoded
  switch (LoopEndHeld(w)) {
    case LoopEndHold::kRewriting: return false;
    case LoopEndHold::kTaken: return true;
    case LoopEndHold::kOpen: break;
  }
  const LoopWay want = s.loop.load(std::memory_order_relaxed) ? LoopWay::kBack : LoopWay::kOn;
  const LoopWay way = LoopEndWay(w);
  const bool wrongWay = (way == LoopWay::kBack || way == LoopWay::kOn) && way != want;
  // Decoded for a region set from code before the latest.
  const bool oldRegion = way != LoopWay::kUndecided && s.decidedRegion.load(std::memory_order_relaxed) !=
                                                           s.regionSerial.load(std::memory_order_acquire);
  if (choose && s.keepsHistory && (wrongWay || oldRegion)) return false;
  return s.loopEnd.compare_exchange_strong(w, PackLoopEnd(index, LoopEndWay(w), LoopEndHold::kTaken),
                                           std::memory_order_acq_rel);
}

// A reader taken back before the loop end it had passed lets it go.
void LetGoOfLoopEnd(BgmStream& s) {
  uint64_t w = s.loopEnd.load(std::memory_order_relaxed);
  if (w == kNoLoopEnd || LoopEndHeld(w) != LoopEndHold::kTaken || LoopEndIndex(w) == s.reader.loopEndTaken) return;
  s.loopEnd.compare_exchange_strong(w, PackLoopEnd(LoopEndIndex(w), LoopEndWay(w), LoopEndHold::kOpen),
                                    std::memory_order_acq_rel);
}

}  // namespace

bool SwitchGeneration(BgmStream& s, uint32_t gen) {
  BgmStream::Reader& r = s.reader;
  // Read the write index before the markers: a marker queued after this
  // moment starts at or after it, so skipping to it never skips new frames.
  const uint64_t written = s.ring.PublishedWriteIndex();
  while (const StreamMarker* m = s.markers.Front()) {
    const StreamMarker marker = *m;
    if (marker.kind == MarkerKind::kLoopEnd && marker.gen != gen) {
      if (!PassLoopEnd(s, marker.startIndex, false)) {
        s.ring.SkipTo(std::min(written, marker.startIndex));
        return false;
      }
      r.loopEndTaken = marker.startIndex;
    }
    s.markers.Pop();
    if (marker.gen == gen) {
      s.ring.SkipTo(marker.startIndex);
      r.gen = gen;
      r.ended = marker.kind == MarkerKind::kEnd;
      r.segmentStart = marker.startIndex;
      r.segmentMs = marker.sourceMs;
      return true;
    }
  }
  s.ring.SkipTo(written);
  return false;
}

namespace {

// Applies the current generation's markers that the read index has reached.
void ApplyDueMarkers(BgmStream& s) {
  BgmStream::Reader& r = s.reader;
  while (const StreamMarker* m = s.markers.Front()) {
    if (m->gen != r.gen || m->startIndex > s.ring.ReadIndex()) return;
    if (m->kind == MarkerKind::kLoopEnd) {
      if (!PassLoopEnd(s, m->startIndex, true)) return;
      r.loopEndTaken = m->startIndex;
      s.markers.Pop();
      continue;
    }
    const bool endsHere = m->kind == MarkerKind::kEndOrLoop && !s.loop.load(std::memory_order_relaxed);
    r.ended = m->kind == MarkerKind::kEnd || endsHere;
    if (!r.ended) {  // a later segment of the same start: the loop's seam
      ++r.seams;
      r.seamIndex = m->startIndex;
    }
    r.segmentStart = m->startIndex;
    r.segmentMs = endsHere ? m->endMs : m->sourceMs;
    s.markers.Pop();
  }
}

}  // namespace

size_t ReadFrames(BgmStream& s, float* out, size_t frames) {
  size_t done = 0;
  LetGoOfLoopEnd(s);
  ApplyDueMarkers(s);
  while (done < frames && !s.reader.ended) {
    // Read up to the next marker: a new segment, or another generation.
    const StreamMarker* next = s.markers.Front();
    const uint64_t at = s.ring.ReadIndex();
    const uint64_t limit = next ? next->startIndex : UINT64_MAX;
    if (limit <= at) break;  // only a newer generation follows, or a loop end not to pass yet
    const size_t want = static_cast<size_t>(std::min<uint64_t>(frames - done, limit - at));
    const size_t got = s.ring.Peek(out + done * 2, want);
    s.ring.SkipTo(at + got);
    done += got;
    ApplyDueMarkers(s);
    if (got < want) break;  // the producer is behind
  }
  return done;
}

void ReleaseRead(BgmStream& s) {
  s.ring.Release(s.ring.ReadIndex());
  s.markers.Release(s.markers.Head());
}

uint64_t OpenLoopEnd(const BgmStream& s, uint64_t& readyUpTo) {
  const uint64_t w = s.loopEnd.load(std::memory_order_acquire);
  readyUpTo = UINT64_MAX;
  if (w == kNoLoopEnd || LoopEndHeld(w) == LoopEndHold::kTaken) return kNoLoopEnd;
  const uint64_t index = LoopEndIndex(w);
  const LoopWay way = LoopEndWay(w);
  if (LoopEndHeld(w) != LoopEndHold::kOpen || way == LoopWay::kUndecided) {
    readyUpTo = index;  // being decoded again
    return index;
  }
  // To be decoded again, as DecodeLoopEndAgain decides: the wrong way, or
  // for a region set since; not once the reader is within the lead of it
  // (then it stays as it is).
  const LoopWay due = s.loop.load(std::memory_order_relaxed) ? LoopWay::kBack : LoopWay::kOn;
  const bool wrongWay = (way == LoopWay::kBack || way == LoopWay::kOn) && way != due;
  const bool oldRegion =
      s.decidedRegion.load(std::memory_order_relaxed) != s.regionSerial.load(std::memory_order_acquire);
  if (!wrongWay && !oldRegion) return index;
  const uint64_t lead = static_cast<uint64_t>(s.mixRate) * kLoopEndLeadMs / 1000;
  if (s.keepsHistory || index >= s.ring.ReadIndex() + lead) readyUpTo = index - std::min(index, lead);
  return index;
}

double ReaderPositionMs(const BgmStream& s) {
  const BgmStream::Reader& r = s.reader;
  if (r.ended) return std::min(r.segmentMs, s.totalMs);
  const double ms = r.segmentMs + static_cast<double>(s.ring.ReadIndex() - r.segmentStart) * 1000.0 / s.mixRate;
  return std::min(ms, s.totalMs);
}

}  // namespace rvz
