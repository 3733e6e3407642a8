// The outputs on Linux: the sound servers' through their client libraries,
// tried in this order when RAVOZEZUZ_AUDIO is unset.
#include "output/output.h"

namespace rvz {

namespace {

const OutputBackend* const kAll[] = {&kPulseOutput, &kAlsaOutput, &kNullOutput, &kWavOutput};
const OutputBackend* const kDefaults[] = {&kPulseOutput, &kAlsaOutput};

}  // namespace

std::span<const OutputBackend* const> PlatformOutputs() { return kAll; }
std::span<const OutputBackend* const> DefaultOutputs() { return kDefaults; }

}  // namespace rvz
