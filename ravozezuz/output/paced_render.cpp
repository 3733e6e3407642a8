#include "output/paced_render.h"

#include <chrono>
#include <vector>

#include "mix/mixer.h"

namespace rvz {

void StartPacedRender(PacedRender& r, Mixer& e, int blockFrames, double speed,
                      std::function<void(const float* block, int frames)> sink) {
  r.quit = false;
  r.thread = std::thread([&r, &e, blockFrames, speed, sink = std::move(sink)] {
    using Clock = std::chrono::steady_clock;
    std::vector<float> block(static_cast<size_t>(blockFrames) * 2);
    // Blocks are due on a fixed schedule from the start, so sleeping late
    // once does not slow the pace for good.
    const auto period = std::chrono::duration<double>(speed > 0 ? blockFrames / (e.mixRate * speed) : 0);
    const auto start = Clock::now();
    for (int64_t n = 1;; ++n) {
      RenderMix(e, block.data(), blockFrames);
      if (sink) sink(block.data(), blockFrames);
      // Heard as soon as it is handed on.
      SetOutputDelay(e.clock, 0);
      const auto due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(n));
      std::unique_lock lock(r.mutex);
      if (r.wake.wait_until(lock, due, [&r] { return r.quit; })) return;
    }
  });
}

void StopPacedRender(PacedRender& r) {
  if (!r.thread.joinable()) return;
  {
    std::lock_guard lock(r.mutex);
    r.quit = true;
  }
  r.wake.notify_all();
  r.thread.join();
}

}  // namespace rvz
