// A BGM stream: a decoder (producer) turns the file into stereo frames at the
// mix rate in a lock-free ring; the mixer (consumer) reads them.
//
// Seeks are commands: the caller bumps a generation and names a target
// frame; the producer seeks, then queues a marker "generation G starts at
// ring index I at source time T" before the new frames. The consumer keeps
// reading the old generation (for a short fade-out) until it switches, then
// drops everything before the new marker. Loop jumps and the end are markers
// too, so the consumer always knows the source time of what it reads.
//
// Which way a tagged loop end goes (back to the loop's start, or on) is the
// loop setting's when the consumer gets there, though the producer decoded
// one way long before: should the setting change while the consumer has not
// passed it for good, the producer drops what follows and decodes it again
// the other way (LoopEndChoice), with the resampler's run restarted early
// enough to match the frames before exactly. A loop region set from code
// goes the same way: the producer takes it where it is decoding, and an
// open loop end (a tagged one, or the file's end) the reader has not passed
// is decoded again for it, as for a change of the setting.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "decode/resampler.h"
#include "mix/spsc_ring.h"
#include "decode/vorbis_source.h"

namespace rvz {

enum class MarkerKind : uint8_t {
  kSegment,  // frames from here on start at sourceMs
  kEnd,      // nothing follows in this generation
  // The file's end, followed by the loop's start: the reader ends here
  // unless looping is on when it gets here, so turning the loop on late
  // still joins seamlessly.
  kEndOrLoop,
  // A tagged loop end (a little ahead of it, as far as the resampler looks
  // ahead): the reader passes it only the way the loop setting says once
  // that way is decoded (BgmStream::loopEnd).
  kLoopEnd,
};

// The tagged loop end whose way on may still change, in one word shared by
// the producer and the reader: its ring index, the way decoded after it and
// who holds it.
// kBack and kOn: decoded for looping on or off; kEither: what follows is the
// same either way (the file's end, where the reader decides, or a loop end
// that a region set since moved further on).
enum class LoopWay : uint8_t { kUndecided, kBack, kOn, kEither };
enum class LoopEndHold : uint8_t {
  kOpen,       // the reader has not passed it; the producer may decode it again
  kTaken,      // the reader passed it (and may still be taken back before it)
  kRewriting,  // the producer is dropping what follows it
};
inline constexpr uint64_t kNoLoopEnd = UINT64_MAX;
inline uint64_t PackLoopEnd(uint64_t index, LoopWay way, LoopEndHold hold) {
  return index << 4 | uint64_t{static_cast<uint8_t>(way)} << 2 | static_cast<uint8_t>(hold);
}
inline uint64_t LoopEndIndex(uint64_t word) { return word >> 4; }
inline LoopWay LoopEndWay(uint64_t word) { return static_cast<LoopWay>(word >> 2 & 3); }
inline LoopEndHold LoopEndHeld(uint64_t word) { return static_cast<LoopEndHold>(word & 3); }

struct StreamMarker {
  uint32_t gen = 0;
  MarkerKind kind = MarkerKind::kSegment;
  uint64_t startIndex = 0;
  double sourceMs = 0;  // source time of the frame at startIndex
  double endMs = 0;     // kEndOrLoop: source time of the end it stands for
};

// Made in two steps: the file opens (OpenVorbisSource on `source`) before
// the mix rate need be known, then SizeStream readies the rest.
struct BgmStream {
  BgmStream() = default;
  BgmStream(const BgmStream&) = delete;
  BgmStream& operator=(const BgmStream&) = delete;
  ~BgmStream();

  int mixRate = 0;
  size_t decodeAhead = 0;  // frames the producer writes ahead of the reader
  VorbisSource source;  // producer-owned once loaded
  double totalMs = 0;   // fixed at load; read by the consumer
  // Where decoding ends: the length found at load, until the producer meets
  // the end sooner (the file cut or damaged since). Written by the producer,
  // read by anyone.
  std::atomic<int64_t> endFrame{0};
  std::atomic<double> endMs{0};

  // Commands (any thread -> producer).
  std::atomic<uint32_t> requestedGen{0};
  std::atomic<int64_t> requestedFrame{0};
  std::atomic<bool> loop{false};
  // The latest generation whose first frames (or its end) are queued.
  std::atomic<uint32_t> readyGen{UINT32_MAX};

  FrameRing ring;
  SpscQueue<StreamMarker, 64> markers;
  // The output takes back mix not heard yet (mix_history.h): a reader may
  // wait at a loop end decoded the wrong way, its mix being made again once
  // the producer has decoded it the right way.
  bool keepsHistory = false;
  std::atomic<uint64_t> loopEnd{kNoLoopEnd};  // PackLoopEnd
  // The loop region set from code (any thread -> producer), in frames of
  // the file; -1/-1 for the tags'. One writer at a time; regionSerial is odd
  // while it writes (SetRequestedRegion).
  std::atomic<uint32_t> regionSerial{0};
  std::atomic<int64_t> regionStart{-1};
  std::atomic<int64_t> regionEnd{-1};
  // The region serial the way past the open loop end was decoded for.
  std::atomic<uint32_t> decidedRegion{0};

  // Producer state.
  struct Producer {
    uint32_t gen = 0;
    bool started = false;
    bool atEnd = false;
    std::vector<StreamMarker> pending;  // markers the full queue refused
    Resampler resampler;
    std::vector<float> decoded;  // one chunk at the file's rate
    std::vector<float> staging;  // at the mix rate, not yet in the ring
    size_t stagingPos = 0;       // frames of staging already in the ring
    uint64_t startIndex = 0;     // ring index of this generation's first frame
    uint64_t producedIndex = 0;  // ring index of the next frame made
    uint64_t runStartIndex = 0;  // ring index where the resampler's run began
    int64_t runInputFrames = 0;  // source frames fed since then
    // A jump to the loop's start may come next: frames were made since the
    // last one, or none was made since the restart (which may land on the end).
    bool mayJump = false;
    double endMs = 0;  // where decoding last ended: the stream's end as heard
    uint64_t lastSeamIndex = 0;  // ring index of the last jump to the loop's start
    // Where the run's latest stretch of consecutive source frames began,
    // and how many frames had been fed to the run by then.
    int64_t pieceFrame = 0;
    int64_t pieceInput = 0;
    bool pastLoopEnd = false;  // decoding on past the tagged loop end
    uint64_t skipFrames = 0;   // output of a restarted run that is in the ring already
    bool waitsForReader = false;  // a loop end to decode again, the reader not off it yet
    LoopRegion tags;               // the file's own region (whole file when untagged)
    uint32_t regionSerial = 0;     // the requested region taken last
    // A region taken while decoding past its end: this pass ends where it
    // was going to end, at source.loop, and `nextLoop` is the region from
    // the jump on.
    bool loopPending = false;
    LoopRegion nextLoop;
    // What it takes to decode again from the loop end in `loopEnd`.
    struct LoopEndChoice {
      bool active = false;
      bool again = false;  // being decoded again: its way is decided at the loop end
      int waits = 0;       // times the reader was found not letting go of it
      uint64_t index = 0;  // the kLoopEnd marker's ring index
      uint64_t markersAfter = 0;  // marker queue tail just after it
      int rate = 0;  // the run's input rate
      int64_t runFrame = 0;  // the source frame a restarted run begins at...
      uint64_t runIndex = 0;  // ...and the ring index its first output stands for
      uint64_t lastSeamIndex = 0;
      bool mayJump = false;
      // The source frame of the loop end, and the region state up to it.
      int64_t endFrame = 0;
      LoopRegion loop;
      bool pastLoopEnd = false;
      bool loopPending = false;
      LoopRegion nextLoop;
      uint32_t regionSerial = 0;
    } choice;
  } producer;

  // Consumer state.
  struct Reader {
    uint32_t gen = UINT32_MAX;  // none yet
    bool ended = false;
    uint64_t segmentStart = 0;
    double segmentMs = 0;
    uint64_t loopEndTaken = kNoLoopEnd;  // the last kLoopEnd passed
    uint64_t seams = 0;      // jumps back to the loop's start passed, and the ring index of the latest
    uint64_t seamIndex = 0;
  } reader;
};

// Sizes the ring and the producer's buffers for `mixRate`, and for the mix
// an output may take back (`keptFrames`, mix_history.h), before the stream
// is shared with a decoder or the mixer.
void SizeStream(BgmStream& s, int mixRate, size_t keptFrames);

// Asks the producer to restart at `frame` as generation `gen` (any thread).
void RequestStart(BgmStream& s, uint32_t gen, int64_t frame);
// Asks the producer to loop over [start, end) in frames of the file, or the
// tags' region with -1/-1 (one thread at a time). A new start takes it from
// its first frame; while decoding, from where the producer is (a pass
// already past its end ends where it was going to, then goes to its start),
// and an open loop end not passed yet is decoded again for it.
void SetRequestedRegion(BgmStream& s, int64_t start, int64_t end);

// Producer: handles a pending command, then decodes until the ring is full
// or the stream has ended. Returns true when it made progress. With
// `started`, a new generation's first frames end the call as soon as they
// are in the ring (*started set), so the consumer can be told at once.
bool PumpStream(BgmStream& s, bool* started = nullptr);
// Producer: true when the ring is too full of frames the consumer is about
// to skip (older generations) for the current one to have its room ahead.
bool AwaitsSkip(const BgmStream& s);

// Consumer: moves to generation `gen` when its first frames are queued,
// dropping what is left of older ones. False while they are not there yet.
bool SwitchGeneration(BgmStream& s, uint32_t gen);
// Consumer: reads up to `frames` frames of the current generation; fewer at
// its end (reader.ended then set) or when the producer is behind.
size_t ReadFrames(BgmStream& s, float* out, size_t frames);
// Consumer: source time of the next frame to be read.
double ReaderPositionMs(const BgmStream& s);
// Consumer: lets the producer reuse everything read so far (frames and
// markers). Until then the reader can go back into it (mix_history.h).
void ReleaseRead(BgmStream& s);
// Consumer: the ring index of a tagged loop end the reader has not passed
// for good (kNoLoopEnd when none): the producer may drop the markers and
// frames after it. `readyUpTo` is the ring index up to which what is
// written stays as it is (UINT64_MAX: all of it): before the loop end while
// it is being decoded again, and before the point where it would be too late
// to do so while it is still to be (the reader must not go there first).
uint64_t OpenLoopEnd(const BgmStream& s, uint64_t& readyUpTo);

}  // namespace rvz
