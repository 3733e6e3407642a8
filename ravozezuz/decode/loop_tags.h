// Loop points as engines and editors write them into Vorbis comments:
// LOOPSTART with LOOPLENGTH or LOOPEND, also spelt with '_' or '-' between
// the words (LOOP_START, LOOP-END, ...), in any case; each value either
// samples of the file ("44100") or a time ("1:02.5", "00:01:02.500",
// "62.5"), which counts at the file's rate.
#pragma once

#include <cstdint>

namespace rvz {

// Loop region in frames of the whole file: [start, end).
struct LoopRegion {
  bool tagged = false;
  int64_t start = 0;
  int64_t end = 0;
};

// The region the comments name, inside a file of `totalFrames` frames at
// `rate` Hz. LOOPEND is the first frame after the loop. Tags that do not
// make a region inside the file, or that do not parse, leave it untagged:
// a file is never refused for its comments.
LoopRegion LoopRegionFromComments(const char* const* comments, int count, int rate, int64_t totalFrames);

// One value, in frames at `rate`; false when it is not a count or a time.
bool ParseLoopPoint(const char* text, int rate, int64_t* frames);

}  // namespace rvz
