// The outputs on Linux: the sound servers' through their client libraries,
// tried in this order when RAVOZEZUZ_AUDIO is unset.
#include "output/output.h"

namespace rvz {

namespace {

const OutputBackend* const kAll[] = {&kPipeWireOutput, &kPulseOutput, &kAlsaOutput, &kNullOutput, &kWavOutput};
// PipeWire first where its daemon answers: its own graph reacts sooner and
// costs less than its server for PulseAudio's clients.
const OutputBackend* const kDefaults[] = {&kPipeWireOutput, &kPulseOutput, &kAlsaOutput};

}  // namespace

std::span<const OutputBackend* const> PlatformOutputs() { return kAll; }
std::span<const OutputBackend* const> DefaultOutputs() { return kDefaults; }

}  // namespace rvz
