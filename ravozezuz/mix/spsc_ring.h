// Single-producer/single-consumer queues shared by a decoder thread and the
// audio callback: no locks, no allocation after construction. Counters are
// absolute (they never wrap in practice at 64 bits), so "frame index N" means
// the same frame to both sides.
//
// The consumer's read position and what it gives back to the producer are
// apart: an output that may mix again what it has not had heard yet holds
// on to what it read (Release later, Rewind to go back into it).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace rvz {

// Interleaved stereo frames.
class FrameRing {
 public:
  FrameRing() = default;
  // Not cleared: only frames written are ever read.
  explicit FrameRing(size_t capacityFrames) { Allocate(capacityFrames); }
  // Before either side uses it.
  void Allocate(size_t capacityFrames) {
    buf_ = std::make_unique_for_overwrite<float[]>(capacityFrames * 2);
    cap_ = capacityFrames;
  }

  size_t Capacity() const { return cap_; }

  // Producer side.
  uint64_t WriteIndex() const { return write_.load(std::memory_order_relaxed); }
  size_t FreeFrames() const {
    return cap_ - static_cast<size_t>(write_.load(std::memory_order_relaxed) -
                                      released_.load(std::memory_order_acquire));
  }
  // Frames written that the consumer has not read yet (it may go back).
  size_t UnreadFrames() const {
    return static_cast<size_t>(write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_relaxed));
  }
  size_t Write(const float* frames, size_t count) {
    count = std::min(count, FreeFrames());
    const uint64_t w = write_.load(std::memory_order_relaxed);
    for (size_t done = 0; done < count;) {
      const size_t at = static_cast<size_t>((w + done) % cap_);
      const size_t n = std::min(count - done, cap_ - at);
      std::memcpy(&buf_[at * 2], frames + done * 2, n * 2 * sizeof(float));
      done += n;
    }
    write_.store(w + count, std::memory_order_release);
    return count;
  }
  // Drops the frames from `index` on, to write them again: the consumer
  // must not read past `index` until they are (the caller sees to that).
  void Truncate(uint64_t index) { write_.store(index, std::memory_order_release); }

  // Consumer side.
  uint64_t ReadIndex() const { return read_.load(std::memory_order_relaxed); }
  uint64_t PublishedWriteIndex() const { return write_.load(std::memory_order_acquire); }
  // Copies up to `count` frames starting at the read index without consuming.
  size_t Peek(float* out, size_t count) const {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    count = std::min<size_t>(count, static_cast<size_t>(PublishedWriteIndex() - r));
    for (size_t done = 0; done < count;) {
      const size_t at = static_cast<size_t>((r + done) % cap_);
      const size_t n = std::min(count - done, cap_ - at);
      std::memcpy(out + done * 2, &buf_[at * 2], n * 2 * sizeof(float));
      done += n;
    }
    return count;
  }
  // Moves the read index forward to `index` (never past what was written).
  void SkipTo(uint64_t index) {
    index = std::min(index, PublishedWriteIndex());
    if (index > read_.load(std::memory_order_relaxed)) read_.store(index, std::memory_order_relaxed);
  }
  // Moves the read index back to `index`, which must not be before what was
  // released: those frames are still there.
  void Rewind(uint64_t index) { read_.store(std::max(index, ReleasedIndex()), std::memory_order_relaxed); }
  uint64_t ReleasedIndex() const { return released_.load(std::memory_order_relaxed); }
  // Lets the producer reuse the frames before `index` (at most the read index).
  void Release(uint64_t index) {
    index = std::min(index, ReadIndex());
    if (index > ReleasedIndex()) released_.store(index, std::memory_order_release);
  }

 private:
  std::unique_ptr<float[]> buf_;
  size_t cap_ = 0;
  alignas(64) std::atomic<uint64_t> write_{0};
  alignas(64) std::atomic<uint64_t> read_{0};  // consumer's own
  alignas(64) std::atomic<uint64_t> released_{0};
};

// A small queue of plain records.
template <typename T, size_t N>
class SpscQueue {
 public:
  bool Push(const T& item) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (t - released_.load(std::memory_order_acquire) == N) return false;
    items_[t % N] = item;
    tail_.store(t + 1, std::memory_order_release);
    return true;
  }
  // Producer side: where the next item goes, and dropping the items from
  // there on (the consumer must not have reached them; the caller sees to
  // that).
  uint64_t Tail() const { return tail_.load(std::memory_order_relaxed); }
  void Truncate(uint64_t tail) { tail_.store(tail, std::memory_order_release); }
  bool Full() const {
    return tail_.load(std::memory_order_relaxed) - released_.load(std::memory_order_acquire) == N;
  }
  const T* Front() const {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    if (h == tail_.load(std::memory_order_acquire)) return nullptr;
    return &items_[h % N];
  }
  void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  // Consumer side: every item queued is [Head(), PublishedTail()); At(i)
  // for one of them.
  uint64_t PublishedTail() const { return tail_.load(std::memory_order_acquire); }
  const T& At(uint64_t index) const { return items_[index % N]; }
  // As FrameRing's: the consumer may go back to items it popped but has not
  // released.
  uint64_t Head() const { return head_.load(std::memory_order_relaxed); }
  void Rewind(uint64_t head) {
    head_.store(std::max(head, released_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  }
  uint64_t Released() const { return released_.load(std::memory_order_relaxed); }
  void Release(uint64_t head) {
    head = std::min(head, Head());
    if (head > Released()) released_.store(head, std::memory_order_release);
  }

 private:
  T items_[N]{};
  alignas(64) std::atomic<uint64_t> tail_{0};
  alignas(64) std::atomic<uint64_t> head_{0};  // consumer's own
  alignas(64) std::atomic<uint64_t> released_{0};
};

}  // namespace rvz
