// No sound: the mix runs at real-time pace and goes nowhere.
#include "output/output.h"
#include "output/paced_render.h"

namespace rvz {

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 100;  // 10 ms

bool NullOpen(OutputDevice* device, const std::string&, std::string&) {
  device->mixRate = kRate;
  device->state = new PacedRender;
  return true;
}

void NullStart(OutputDevice* device, Mixer* mixer) {
  StartPacedRender(*static_cast<PacedRender*>(device->state), *mixer, kBlockFrames, 1.0, {});
}

void NullClose(OutputDevice* device) {
  auto* r = static_cast<PacedRender*>(device->state);
  if (!r) return;
  StopPacedRender(*r);
  delete r;
  device->state = nullptr;
}

}  // namespace

const OutputBackend kNullOutput = {"null", NullOpen, NullStart, NullClose, nullptr, nullptr, false};

}  // namespace rvz
