#include "output/paced_render.h"

#include <chrono>
#include <vector>

#include "mix/mix_ready.h"
#include "mix/mixer.h"

namespace rvz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDecoderPoll = std::chrono::microseconds(100);
// A new start held up by the old frames it replaces goes on once the mix
// skips them; it is given this long to find room otherwise.
constexpr auto kBlockedWait = std::chrono::milliseconds(10);
constexpr auto kLongestWait = std::chrono::seconds(2);

struct DecoderWait {
  DecoderWakes wakes;
  bool gaveUp = false;  // a decoder was not there after kLongestWait
};

// Waits for the decoders to be ready for the next block; false when told to
// quit meanwhile.
bool AwaitDecoders(PacedRender& r, Mixer& e, int blockFrames, DecoderWait& w) {
  const auto start = Clock::now();
  for (;;) {
    const MixReadiness ready = MixReadyFor(e, blockFrames, w.wakes);
    if (ready == MixReadiness::kReady) w.gaveUp = false;
    const auto waited = Clock::now() - start;
    if (ready == MixReadiness::kReady || w.gaveUp || (ready == MixReadiness::kBlocked && waited >= kBlockedWait)) {
      return true;
    }
    if (waited >= kLongestWait) {
      w.gaveUp = true;
      return true;
    }
    std::unique_lock lock(r.mutex);
    if (r.wake.wait_for(lock, kDecoderPoll, [&r] { return r.quit; })) return false;
  }
}

}  // namespace

void StartPacedRender(PacedRender& r, Mixer& e, int blockFrames, double speed,
                      std::function<void(const float* block, int frames)> sink, bool waitForDecoders) {
  r.quit = false;
  r.thread = std::thread([&r, &e, blockFrames, speed, sink = std::move(sink), waitForDecoders] {
    std::vector<float> block(static_cast<size_t>(blockFrames) * 2);
    DecoderWait wait;
    // Blocks are due on a fixed schedule from the start, so sleeping late
    // once does not slow the pace for good.
    const auto period = std::chrono::duration<double>(speed > 0 ? blockFrames / (e.mixRate * speed) : 0);
    const auto start = Clock::now();
    for (int64_t n = 1;; ++n) {
      if (waitForDecoders && !AwaitDecoders(r, e, blockFrames, wait)) return;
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
  // Never started or already stopped: nothing to join.
  if (!r.thread.joinable()) return;
  {
    std::lock_guard lock(r.mutex);
    r.quit = true;
  }
  r.wake.notify_all();
  r.thread.join();
}

}  // namespace rvz
