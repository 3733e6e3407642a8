// Turns the engine's BGM and SE voices into the stereo mix. Runs on the
// audio thread (or the caller's, for offline rendering) under the engine's
// mix lock: no file I/O, no allocation, no waiting on other threads.
#pragma once

namespace rvz {

struct BgmVoice;
struct Engine;
struct SePool;

// Anti-click ramp for every change of gain or state.
constexpr int kRampMs = 5;

// Writes `frames` frames of the mix (interleaved stereo float, [-1, 1]) to
// `out`, holding the engine's mix lock throughout. The audio device's
// callback calls it; so can anyone, with no device. Offline (no decoder
// threads) it decodes what it needs on the calling thread first.
void RenderMix(Engine& e, float* out, int frames);
// The same, for a caller that holds the mix lock.
void RenderMixHeld(Engine& e, float* out, int frames);

// Adds `frames` frames of the voice to `out` (interleaved stereo) and
// publishes the position heard. Returns the frames covered: fewer than
// `frames` only when the decoder is behind (the rest stays silent).
int MixPlayer(BgmVoice& p, float* out, int frames, int mixRate);

// Adds the sounding SE voices to `out` (interleaved stereo).
void MixSeVoices(SePool& pool, float* out, int frames, int rampFrames);

// Limits every sample to [-1, 1]; NaN becomes silence.
void ClampSamples(float* samples, int count);

}  // namespace rvz
