// Turns players and voices into the stereo mix. Runs on the audio thread
// (or the caller's, for offline rendering) under the engine's mix lock:
// no file I/O, no allocation, no waiting.
#pragma once

namespace rvz {

struct Player;

// Anti-click ramp for every change of gain or state.
constexpr int kRampMs = 10;

// Adds `frames` frames of the player to `out` (interleaved stereo) and
// publishes the position heard. Returns the frames covered: fewer than
// `frames` only when the decoder is behind (the rest stays silent).
int MixPlayer(Player& p, float* out, int frames, int mixRate);

// Limits every sample to [-1, 1].
void ClampSamples(float* samples, int count);

}  // namespace rvz
