// How far the listener is behind the mix: the mixer counts the frames it
// has made, the output says how many of them are still on their way (its
// buffer). Voices read it to answer for what is heard, not what is mixed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace rvz {

// An output that writes far ahead hears of every change the listener should
// hear at once through this hook, and mixes again what is not heard yet.
using MixChangeHook = void (*)(void* arg);

struct OutputClock {
  // Written by the mixer: the furthest it has mixed. A rewind (mix_history.h)
  // mixes again what is before it and leaves it as it is.
  std::atomic<int64_t> mixedFrames{0};
  std::atomic<int64_t> delayFrames{0};  // written by the output; 0: heard at once
  // The frame heard when the output last said, and when (steady clock).
  std::atomic<int64_t> heardBase{0};
  std::atomic<int64_t> heardBaseNs{0};
  // Set by the output while it runs (arg first, cleared before it goes).
  std::atomic<MixChangeHook> onChange{nullptr};
  std::atomic<void*> onChangeArg{nullptr};
};

// The caller changed what is heard (settings, a voice started or stopped).
inline void NoteMixChange(OutputClock& c) {
  if (MixChangeHook hook = c.onChange.load(std::memory_order_acquire)) hook(c.onChangeArg.load(std::memory_order_acquire));
}

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void SetOutputDelay(OutputClock& c, int64_t frames) {
  frames = std::max<int64_t>(frames, 0);
  c.delayFrames.store(frames, std::memory_order_relaxed);
  // The time first: whoever sees the new frame sees when it was heard.
  c.heardBaseNs.store(SteadyNs(), std::memory_order_relaxed);
  c.heardBase.store(std::max<int64_t>(c.mixedFrames.load(std::memory_order_acquire) - frames, 0),
                    std::memory_order_release);
}

// The output frame being heard now: where the output said a delay, the
// frame it said then, in the one value it wrote (the mix and the delay read
// apart could pair a render's new frames with the delay from before it, a
// render ahead of the listener until the output says again).
inline int64_t HeardFrame(const OutputClock& c) {
  if (c.delayFrames.load(std::memory_order_acquire) > 0) return c.heardBase.load(std::memory_order_acquire);
  return c.mixedFrames.load(std::memory_order_acquire);
}

// The same, counting the time since the output last said how far behind
// the listener is, as if it had played on since at `rate`, and never past
// what was mixed: an output that writes far ahead says so seldom. What is
// mixed while it writes does not count until it says again, so this never
// runs ahead of the listener. However long ago it said, the count goes on
// (in whole seconds and the rest, so it cannot overflow).
inline int64_t HeardFrameNow(const OutputClock& c, int rate) {
  constexpr int64_t kNsPerSecond = 1000000000;
  // An output that has not said yet plays what it mixes at once.
  if (c.heardBaseNs.load(std::memory_order_relaxed) == 0) return HeardFrame(c);
  const int64_t base = c.heardBase.load(std::memory_order_acquire);
  const int64_t since = std::max<int64_t>(SteadyNs() - c.heardBaseNs.load(std::memory_order_relaxed), 0);
  const int64_t mixed = c.mixedFrames.load(std::memory_order_acquire);
  const int64_t played = since / kNsPerSecond * rate + since % kNsPerSecond * rate / kNsPerSecond;
  return played >= mixed - base ? mixed : base + played;
}

}  // namespace rvz
