// What happened in the mix for a caller to be told (a BGM ended or looped,
// a fade finished, an SE ended, the output lost and found), each at the
// output frame it happens at, held until the listener hears that frame.
//
// The mixer records into `pending` under the mix lock (no allocation, no
// waiting: a fixed array, kept in frame order); an output that mixes again
// what is not heard yet takes back what it made there (DropEventsMadeFrom).
// The caller moves what is heard into `ready` under the mix lock, briefly,
// and pops from there under a lock of its own. When `pending` is full, what
// does not fit is counted, and one kDropped event with the count comes
// once the last of them is heard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rvz {

// The values are the interface's VORBIS_EVENT_*.
enum class MixEventType : int32_t {
  kBgmEnded = 1,
  kBgmLooped = 2,
  kFadeFinished = 3,
  kSeEnded = 4,
  kOutputLost = 5,
  kOutputFound = 6,
  kDropped = 7,
};

struct MixEvent {
  MixEventType type = MixEventType::kDropped;
  int32_t seHandle = 0;
  uint64_t player = 0;  // BgmVoice::eventTag
  int64_t count = 0;    // loops so far, 1 for a fade-in (0 out), events dropped
  int64_t frame = 0;    // the output frame it happens at
  // The output frame of the render that made it; -1 when it is not of the
  // mix (the output's own), and no rewind takes it back.
  int64_t madeAt = -1;
};

struct MixEvents {
  static constexpr size_t kPending = 256;
  static constexpr size_t kReady = 256;

  // Mix lock held.
  std::array<MixEvent, kPending> pending{};  // not handed on yet, by frame (as made among equals)
  size_t pendingCount = 0;
  int64_t madeAt = 0;  // the render under way starts at this output frame
  // Events not kept for want of room, counted from the start (a rewind
  // takes back those it makes again), the latest frame among them, and
  // how many were told already.
  uint64_t droppedMade = 0;
  int64_t droppedUntil = -1;
  uint64_t droppedTold = 0;
  // Events at or before this frame were handed on: one made again there
  // (a rewind behind the listener) would come twice.
  int64_t toldUntil = -1;
  // Per history slot (mix_history.h): the counts as they were there.
  struct Kept {
    uint64_t droppedMade = 0;
    int64_t droppedUntil = -1;
  };
  std::vector<Kept> kept;

  // The caller's, under its own lock: heard, oldest first.
  std::array<MixEvent, kReady> ready{};
  size_t readyFirst = 0;
  size_t readyCount = 0;
};

// Mixer, mix lock held: an event of the render under way at output frame
// `frame`. Per event, never per frame.
void RecordMixEvent(MixEvents& q, MixEventType type, int64_t frame, uint64_t player = 0, int32_t seHandle = 0,
                    int64_t count = 0);
// Mix lock held: an event not of the mix (the output's), at `frame`.
void RecordOutsideEvent(MixEvents& q, MixEventType type, int64_t frame);

// Mix lock held: the mix goes on again from output frame `frame` (rewind.h);
// what the renders from there made is made again.
void DropEventsMadeFrom(MixEvents& q, int64_t frame);
// Mix lock held: the counts kept with history slot `slot`, and taken back.
void SaveEvents(MixEvents& q, size_t slot);
void RestoreEvents(MixEvents& q, size_t slot);

// Mix lock held (and the caller's): moves what the listener has heard, up to
// output frame `heardFrame`, into `ready`, as far as it has room.
void MoveHeardEvents(MixEvents& q, int64_t heardFrame);
// The caller's lock held: the oldest heard event; false when none.
bool PopReadyEvent(MixEvents& q, MixEvent& out);

}  // namespace rvz
