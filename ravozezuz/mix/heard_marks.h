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
  // About 10 s of marks at one per 10 ms device period; an output that mixes
  // again what it wrote ahead (mix_history.h) takes one per 5 ms, and more
  // on every rewrite, and must still find the one being heard.
  static constexpr uint64_t kSize = 1024;
  struct Slot {
    // 2 * (mark number + 1) when complete, odd while being written.
    std::atomic<uint64_t> seq{0};
    std::atomic<int64_t> frame{-1};
    std::atomic<double> ms{0};
    std::atomic<uint32_t> gen{UINT32_MAX};
  };
  Slot slots[kSize];
  std::atomic<uint64_t> count{0};
};

inline void PushMark(HeardMarks& marks, const HeardMark& mark) {
  const uint64_t n = marks.count.load(std::memory_order_relaxed);
  HeardMarks::Slot& s = marks.slots[n % HeardMarks::kSize];
  // Release on each field: a reader that sees any of them new also sees
  // the odd sequence number before them.
  s.seq.store(2 * n + 1, std::memory_order_relaxed);
  s.frame.store(mark.frame, std::memory_order_release);
  s.ms.store(mark.ms, std::memory_order_release);
  s.gen.store(mark.gen, std::memory_order_release);
  s.seq.store(2 * n + 2, std::memory_order_release);
  marks.count.store(n + 1, std::memory_order_release);
}

// The newest mark taken at or before output frame `frame`; when every mark
// kept is newer, the oldest of them. False when there is none yet.
inline bool FindMark(const HeardMarks& marks, int64_t frame, HeardMark& out) {
  const uint64_t count = marks.count.load(std::memory_order_acquire);
  bool found = false;
  for (uint64_t n = count; n > 0 && count - n < HeardMarks::kSize; --n) {
    const HeardMarks::Slot& s = marks.slots[(n - 1) % HeardMarks::kSize];
    const uint64_t before = s.seq.load(std::memory_order_acquire);
    HeardMark m{s.frame.load(std::memory_order_acquire), s.ms.load(std::memory_order_acquire),
                s.gen.load(std::memory_order_acquire)};
    if (before != 2 * n || s.seq.load(std::memory_order_relaxed) != before) break;  // overwritten
    out = m;
    found = true;
    if (m.frame <= frame) break;
  }
  return found;
}

}  // namespace rvz
