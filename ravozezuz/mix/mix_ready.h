// Whether the mix can go on without a decoder falling behind, for an output
// with no listener to keep pace with (the wav file): rather than mix silence
// where a BGM decoder or the SE worker has not got to yet, it waits for them
// on its own thread, outside the mix lock. A device's callback never does.
#pragma once

#include <memory>
#include <vector>

#include "mix/mixer.h"

namespace rvz {

// In order: the mix as a whole is as far from ready as its least ready voice.
enum class MixReadiness {
  kReady,  // every voice that sounds has what the next frames need
  // A BGM decoder cannot go on before the mix reads on: a new start (a seek,
  // a stop) whose room the old frames still hold, which the mix skips.
  kBlocked,
  kWaiting,  // a decoder is getting there
};

// The decoders to wake once the mix lock is let go (kept between calls so
// that nothing is allocated under it once it has grown).
struct DecoderWakes {
  std::vector<std::shared_ptr<DecoderControl>> controls;
};

// Whether the next `frames` frames of the mix (and a ramp's worth beyond,
// so that a change asked meanwhile has its old frames to fade out over) can
// be mixed now. Every BGM decoder with room to decode ahead is woken, so
// that it need not wait for its nap to end. Takes the mix lock briefly.
MixReadiness MixReadyFor(Mixer& m, int frames, DecoderWakes& wakes);

}  // namespace rvz
