// A BGM stream: a decoder (producer) turns the file into stereo frames at the
// mix rate in a lock-free ring; the mixer (consumer) reads them.
//
// Seeks are commands: the caller bumps a generation and names a target
// frame; the producer seeks, then queues a marker "generation G starts at
// ring index I at source time T" before the new frames. The consumer keeps
// reading the old generation (for a short fade-out) until it switches, then
// drops everything before the new marker. Loop jumps and the end are markers
// too, so the consumer always knows the source time of what it reads.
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
};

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
  } producer;

  // Consumer state.
  struct Reader {
    uint32_t gen = UINT32_MAX;  // none yet
    bool ended = false;
    uint64_t segmentStart = 0;
    double segmentMs = 0;
  } reader;
};

// Sizes the ring and the producer's buffers for `mixRate`, and for the mix
// an output may take back (`keptFrames`, mix_history.h), before the stream
// is shared with a decoder or the mixer.
void SizeStream(BgmStream& s, int mixRate, size_t keptFrames);

// Asks the producer to restart at `frame` as generation `gen` (any thread).
void RequestStart(BgmStream& s, uint32_t gen, int64_t frame);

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

}  // namespace rvz
