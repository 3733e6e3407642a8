/*
 * Queues the output's own events among the mixer's and polls out those already heard.
 */
#include "mix/mix_events.h"

#include <mutex>

namespace rvz {

void RecordOutputEvent(Mixer& m, MixEventType type, int64_t frame) {
  std::lock_guard lock(m.mixLock);
  // Under the lock, no render can advance mixedFrames before the event is recorded.
  RecordOutsideEvent(m.events, type, frame >= 0 ? frame : m.clock.mixedFrames.load(std::memory_order_relaxed));
}

bool PollHeardEvent(Mixer& m, MixEvent& out) {
  if (PopReadyEvent(m.events, out)) return true;
  {
    std::lock_guard lock(m.mixLock);
    MoveHeardEvents(m.events, HeardFrameNow(m.clock, m.mixRate));
  }
  // Popped after unlocking, so a render waits only for the move.
  return PopReadyEvent(m.events, out);
}

}  // namespace rvz
