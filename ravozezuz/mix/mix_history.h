// Which snapshots of the mix are kept, for taking back mix the listener has
// not heard yet (rewind.h). The voices keep their own part of each snapshot
// beside them (BgmVoice::snapshots, SePool::snapshots), one per slot here.
#pragma once

#include <cstdint>
#include <vector>

namespace rvz {

struct MixHistory {
  int chunkFrames = 0;          // 0: no history (outputs that play straight through)
  std::vector<int64_t> frames;  // per slot: the output frame its snapshot holds at
  uint64_t first = 0;           // the snapshots kept: slots [first, next) mod size
  uint64_t next = 0;
};

inline int HistorySlots(const MixHistory& h) { return static_cast<int>(h.frames.size()); }

}  // namespace rvz
