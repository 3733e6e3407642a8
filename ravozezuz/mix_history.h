// Taking back mix the listener has not heard yet. An output that writes far
// ahead of what is heard (so that it and the sound server wake seldom) keeps
// the mixer's state at the start of every chunk of output; when the caller
// changes what is heard, it goes back to the chunk just past what the server
// will still play and mixes again from there, with the settings as they are
// now. The BGM frames are not copied: each stream's ring keeps what was read
// until the output says it has been heard (spsc_ring.h).
//
// Everything here runs under the engine's mix lock (the functions taking an
// Engine take it themselves) and allocates only in EnableMixHistory, which
// the output's start makes; the voices and the SE pool get room for their
// snapshots when they are made (engine.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace rvz {

struct BgmVoice;
struct Engine;
struct SePool;

struct MixHistory {
  int chunkFrames = 0;          // 0: no history (outputs that play straight through)
  std::vector<int64_t> frames;  // per slot: the output frame its snapshot holds at
  uint64_t first = 0;           // the snapshots kept: slots [first, next) mod size
  uint64_t next = 0;
};

inline int HistorySlots(const MixHistory& h) { return static_cast<int>(h.frames.size()); }

// Keeps a snapshot every `chunkFrames` output frames, `slots` of them at
// most (so `chunkFrames * slots` frames can be taken back). Call before the
// output starts rendering.
void EnableMixHistory(Engine& e, int chunkFrames, int slots);

// RenderMix, taking a snapshot at each chunk boundary on the way.
void RenderMixKept(Engine& e, float* out, int frames);

// Goes back to the first snapshot at or after output frame `frame`: the mix
// continues from there, and RenderMix's frame count with it. Returns that
// frame, or the frames mixed so far when there is nothing to take back.
int64_t RewindMix(Engine& e, int64_t frame);

// True when a BGM voice's decoder fell behind the mix since the last call,
// or a voice still waits for it to reach a new start (a seek, a load): what
// was mixed meanwhile is silence where the voice should sound, and can be
// mixed again once the decoder is there.
bool MixAwaitsDecoder(Engine& e);

// The listener has heard the output up to `frame`: snapshots before it are
// dropped and the streams may reuse what only they needed.
void ForgetMixBefore(Engine& e, int64_t frame);

}  // namespace rvz
