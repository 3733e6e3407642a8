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

// An output that writes far ahead hears of every change the listener should
// hear at once through this hook, and mixes again what is not heard yet.
using MixChangeHook = void (*)(void* arg);

struct OutputClock {
  // Written by the mixer: the furthest it has mixed. A rewind (mix_history.h)
  // mixes again what is before it and leaves it as it is.
  std::atomic<int64_t> mixedFrames{0};
  std::atomic<int64_t> delayFrames{0};  // written by the output; 0: heard at once
  // Set by the output while it runs (arg first, cleared before it goes).
  std::atomic<MixChangeHook> onChange{nullptr};
  std::atomic<void*> onChangeArg{nullptr};
};

// The caller changed what is heard (settings, a voice started or stopped).
inline void NoteMixChange(OutputClock& c) {
  if (MixChangeHook hook = c.onChange.load(std::memory_order_acquire)) hook(c.onChangeArg.load(std::memory_order_acquire));
}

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
