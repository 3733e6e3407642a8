// Where one player stood at each frame of the output, kept for a while:
// the listener hears the mix a device buffer after it was made, so queries
// answer from the mark of the frame being heard, not the latest one.
// One writer (the mixer), any number of readers, no locks.
#pragma once

#include <atomic>
#include <cstdint>

namespace rvz {

struct HeardMark {
  int64_t frame = -1;  // output frames mixed when the mark was taken
  double ms = 0;       // the player's position then
  uint32_t gen = UINT32_MAX;
};

struct HeardMarks {
  // About 5 s of marks at one per 5 ms chunk of an output that mixes again
  // what it wrote ahead (mix_history.h); going back drops the marks past
  // where the mix goes on from, so marks stay in frame order and rewrites
  // add none.
  static constexpr uint64_t kSize = 1024;
  struct Slot {
    // 2 * (write number + 1) when complete, odd while being written: a slot
    // written again after going back is told apart from what it held.
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> index{UINT64_MAX};  // which mark it holds
    std::atomic<int64_t> frame{-1};
    std::atomic<double> ms{0};
    std::atomic<uint32_t> gen{UINT32_MAX};
  };
  Slot slots[kSize];
  std::atomic<uint64_t> count{0};  // marks kept: [count - kSize, count)
  uint64_t writes = 0;             // the writer's
};

inline void PushMark(HeardMarks& marks, const HeardMark& mark) {
  const uint64_t n = marks.count.load(std::memory_order_relaxed);
  const uint64_t w = marks.writes++;
  HeardMarks::Slot& s = marks.slots[n % HeardMarks::kSize];
  // Release on each field: a reader that sees any of them new also sees
  // the odd sequence number before them.
  s.seq.store(2 * w + 1, std::memory_order_relaxed);
  s.index.store(n, std::memory_order_release);
  s.frame.store(mark.frame, std::memory_order_release);
  s.ms.store(mark.ms, std::memory_order_release);
  s.gen.store(mark.gen, std::memory_order_release);
  s.seq.store(2 * w + 2, std::memory_order_release);
  marks.count.store(n + 1, std::memory_order_release);
}

// The mix goes on from output frame `frame` (rewind.h): the marks taken
// after it are of mix that is made again. Writer only.
inline void DropMarksAfter(HeardMarks& marks, int64_t frame) {
  uint64_t n = marks.count.load(std::memory_order_relaxed);
  const uint64_t oldest = n > HeardMarks::kSize ? n - HeardMarks::kSize : 0;
  while (n > oldest && marks.slots[(n - 1) % HeardMarks::kSize].frame.load(std::memory_order_relaxed) > frame) --n;
  marks.count.store(n, std::memory_order_release);
}

// The newest mark taken at or before output frame `frame`; when every mark
// kept is newer, the oldest of them. False when there is none yet.
inline bool FindMark(const HeardMarks& marks, int64_t frame, HeardMark& out) {
  const uint64_t count = marks.count.load(std::memory_order_acquire);
  bool found = false;
  for (uint64_t n = count; n > 0 && count - n < HeardMarks::kSize; --n) {
    const HeardMarks::Slot& s = marks.slots[(n - 1) % HeardMarks::kSize];
    const uint64_t before = s.seq.load(std::memory_order_acquire);
    const uint64_t index = s.index.load(std::memory_order_acquire);
    HeardMark m{s.frame.load(std::memory_order_acquire), s.ms.load(std::memory_order_acquire),
                s.gen.load(std::memory_order_acquire)};
    // Being written, or written again since (a newer mark, or one taken
    // again after going back).
    if (before % 2 != 0 || index != n - 1 || s.seq.load(std::memory_order_relaxed) != before) break;
    out = m;
    found = true;
    if (m.frame <= frame) break;
  }
  return found;
}

}  // namespace rvz
