// The outputs on Windows: WASAPI's default endpoint unless RAVOZEZUZ_AUDIO
// asks for another.
#include "output/output.h"

namespace rvz {

namespace {

const OutputBackend* const kAll[] = {&kWasapiOutput, &kNullOutput, &kWavOutput};
const OutputBackend* const kDefaults[] = {&kWasapiOutput};

}  // namespace

std::span<const OutputBackend* const> PlatformOutputs() { return kAll; }
std::span<const OutputBackend* const> DefaultOutputs() { return kDefaults; }

}  // namespace rvz
