// The demo's own media, synthesised so that nothing third-party ships.
#pragma once

#include "ogg_fixture.h"

namespace demo {

// A 20-second BGM at 44.1 kHz stereo: a 4-second intro, then a 16-second
// section that loops seamlessly (LOOPSTART / LOOPLENGTH tags, in samples).
fixture::OggLink SynthesizeBgm();

// A short bright chime at 48 kHz mono, so that playing it exercises
// resampling and mono centring.
fixture::OggLink SynthesizeSe();

}  // namespace demo
