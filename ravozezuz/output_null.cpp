/*
 * A silent output that always opens, supplies 48000 Hz when no positive rate is set, and never
 * pulls the mix.
 */
#include "output.h"

namespace rvz {

namespace {

bool NullOpen(OutputDevice* device, std::string&) {
  if (device->mixRate <= 0) device->mixRate = 48000;
  return true;
}
void NullStart(OutputDevice*, Engine*) {}
void NullClose(OutputDevice*) {}

}  // namespace

const OutputBackend kNullOutput = {"null", NullOpen, NullStart, NullClose};

}  // namespace rvz
