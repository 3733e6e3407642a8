// How far the listener is behind the mix: the mixer counts the frames it
// has made, the output says how many of them are still on their way (its
// buffer). Voices read it to answer for what is heard, not what is mixed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace rvz {

struct OutputClock {
  std::atomic<int64_t> mixedFrames{0};  // written by the mixer
  std::atomic<int64_t> delayFrames{0};  // written by the output; 0: heard at once
};

inline void SetOutputDelay(OutputClock& c, int64_t frames) {
  c.delayFrames.store(std::max<int64_t>(frames, 0), std::memory_order_relaxed);
}

// The output frame being heard now.
inline int64_t HeardFrame(const OutputClock& c) {
  const int64_t mixed = c.mixedFrames.load(std::memory_order_acquire);
  return std::max<int64_t>(mixed - c.delayFrames.load(std::memory_order_relaxed), 0);
}

// Waits (until `deadline` at most) until what has been mixed so far has
// been heard, so that closing or removing something then cannot cut it off.
inline void WaitUntilHeard(const OutputClock& c, std::chrono::steady_clock::time_point deadline) {
  const int64_t target = c.mixedFrames.load(std::memory_order_acquire);
  while (HeardFrame(c) < target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace rvz
