#include "mix/event_queue.h"

#include <algorithm>

namespace rvz {

namespace {

void Insert(MixEvents& q, const MixEvent& e) {
  if (q.pendingCount == MixEvents::kPending) {
    ++q.droppedMade;
    q.droppedUntil = std::max(q.droppedUntil, e.frame);
    return;
  }
  // Made in nearly frame order (voice by voice within a render): the
  // insertion point is seldom far from the end.
  size_t i = q.pendingCount++;
  for (; i > 0 && q.pending[i - 1].frame > e.frame; --i) q.pending[i] = q.pending[i - 1];
  q.pending[i] = e;
}

bool PushReady(MixEvents& q, const MixEvent& e) {
  if (q.readyCount == MixEvents::kReady) return false;
  q.ready[(q.readyFirst + q.readyCount++) % MixEvents::kReady] = e;
  return true;
}

}  // namespace

void RecordMixEvent(MixEvents& q, MixEventType type, int64_t frame, uint64_t player, int32_t seHandle,
                    int64_t count) {
  // Mixed again behind what was handed on already: told once is enough.
  if (q.madeAt < q.toldUntil && frame <= q.toldUntil) return;
  Insert(q, {type, seHandle, player, count, frame, q.madeAt});
}

void RecordOutsideEvent(MixEvents& q, MixEventType type, int64_t frame) {
  Insert(q, {type, 0, 0, 0, frame, -1});
}

void DropEventsMadeFrom(MixEvents& q, int64_t frame) {
  size_t kept = 0;
  for (size_t i = 0; i < q.pendingCount; ++i) {
    if (q.pending[i].madeAt < frame) q.pending[kept++] = q.pending[i];
  }
  q.pendingCount = kept;
}

void SaveEvents(MixEvents& q, size_t slot) {
  if (slot < q.kept.size()) q.kept[slot] = {q.droppedMade, q.droppedUntil};
}

void RestoreEvents(MixEvents& q, size_t slot) {
  if (slot >= q.kept.size()) return;
  q.droppedMade = q.kept[slot].droppedMade;
  q.droppedUntil = q.kept[slot].droppedUntil;
  q.droppedTold = std::min(q.droppedTold, q.droppedMade);
}

void MoveHeardEvents(MixEvents& q, int64_t heardFrame) {
  size_t moved = 0;
  // The dropped events' count, once the last of them is heard, in their
  // place: after the events kept up to that frame, before any after it.
  const auto tellDropped = [&q, heardFrame](int64_t nextFrame) {
    if (q.droppedMade == q.droppedTold || q.droppedUntil > heardFrame || q.droppedUntil >= nextFrame) return true;
    const MixEvent dropped{MixEventType::kDropped, 0, 0, static_cast<int64_t>(q.droppedMade - q.droppedTold),
                           q.droppedUntil, -1};
    if (!PushReady(q, dropped)) return false;
    q.droppedTold = q.droppedMade;
    q.toldUntil = std::max(q.toldUntil, dropped.frame);
    return true;
  };
  while (moved < q.pendingCount && q.pending[moved].frame <= heardFrame) {
    const MixEvent& e = q.pending[moved];
    if (!tellDropped(e.frame) || !PushReady(q, e)) break;
    q.toldUntil = std::max(q.toldUntil, e.frame);
    ++moved;
  }
  if (moved == q.pendingCount) tellDropped(INT64_MAX);
  std::copy(q.pending.begin() + static_cast<std::ptrdiff_t>(moved),
            q.pending.begin() + static_cast<std::ptrdiff_t>(q.pendingCount), q.pending.begin());
  q.pendingCount -= moved;
}

bool PopReadyEvent(MixEvents& q, MixEvent& out) {
  if (q.readyCount == 0) return false;
  out = q.ready[q.readyFirst];
  q.readyFirst = (q.readyFirst + 1) % MixEvents::kReady;
  --q.readyCount;
  return true;
}

}  // namespace rvz
