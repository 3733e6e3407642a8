// Taking back mix the listener has not heard yet. An output that writes far
// ahead of what is heard (so that it and the sound server wake seldom) keeps
// the mixer's state at the start of every chunk of output; when the caller
// changes what is heard, it goes back to the chunk just past what the server
// will still play and mixes again from there, with the settings as they are
// now. The BGM frames are not copied: each stream's ring keeps what was read
// until the output says it has been heard (spsc_ring.h).
//
// Each function takes the mix lock itself, and only EnableMixHistory
// allocates (the output's start calls it); the voices and the SE pool get
// room for their snapshots when they are made (engine.cpp).
#pragma once

#include <cstdint>

#include "mix/mixer.h"

namespace rvz {

// Keeps a snapshot every `chunkFrames` output frames, `slots` of them at
// most (so `chunkFrames * slots` frames can be taken back). Call before the
// output starts rendering.
void EnableMixHistory(Mixer& m, int chunkFrames, int slots);

// RenderMix, taking a snapshot at each chunk boundary on the way (and the
// mix lock for one chunk at a time).
void RenderMixKept(Mixer& m, float* out, int frames);

// Goes back to the first snapshot at or after output frame `frame`: the mix
// continues from there, and RenderMix's frame count with it. Returns that
// frame, or the frames mixed so far when there is nothing to take back.
int64_t RewindMix(Mixer& m, int64_t frame);

// True when a BGM voice's decoder, or an SE still being decoded, fell behind
// the mix since the last call, or a voice still waits for its decoder to
// reach a new start (a seek, a load): what was mixed meanwhile is silence
// where the voice should sound, and can be mixed again once the decoder is
// there.
bool MixAwaitsDecoder(Mixer& m);

// The listener has heard the output up to `frame`: snapshots before it are
// dropped and the streams may reuse what only they needed.
void ForgetMixBefore(Mixer& m, int64_t frame);

}  // namespace rvz
