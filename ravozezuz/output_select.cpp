// Which output plays: RAVOZEZUZ_AUDIO, or the sound systems in order.
#include <cstdlib>
#include <string>

#include "output.h"

namespace rvz {

namespace {

const OutputBackend* const kBackends[] = {&kPulseOutput, &kAlsaOutput, &kNullOutput, &kWavOutput};
// Tried in this order when nothing is asked for.
const OutputBackend* const kDefaultOrder[] = {&kPulseOutput, &kAlsaOutput};

constexpr const char* kHowToRunSilently = "set RAVOZEZUZ_AUDIO=null to run without sound";

// The suffix lands on the last name, so kWavOutput has to stay last in kBackends for the list to
// end in "wav:PATH".
std::string Names() {
  std::string names;
  for (const OutputBackend* b : kBackends) {
    names += (names.empty() ? "" : ", ") + std::string(b->name);
  }
  return names + ":PATH";
}

}  // namespace

// An output asked for by name is the only one tried; kDefaultOrder applies just when the variable
// is unset or empty. The null output is not in that order, so a machine where neither sound system
// opens gets an error, not silence.
const OutputBackend* OpenOutput(OutputDevice* device, std::string& error) {
  const char* asked = std::getenv("RAVOZEZUZ_AUDIO");
  if (asked && *asked) {
    const std::string text = asked;
    // Split at the first colon: "wav:a:b" gives the name "wav" and the argument "a:b". Without a
    // colon, substr takes the whole text.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
    for (const OutputBackend* b : kBackends) {
      if (name != b->name) continue;
      std::string why;
      if (b->open(device, argument, why)) return b;
      error = "no sound output: " + name + ": " + why + "; " + kHowToRunSilently;
      return nullptr;
    }
    error = "RAVOZEZUZ_AUDIO=\"" + text + "\" names no sound output (one of " + Names() + ")";
    return nullptr;
  }
  error = "no sound output";
  for (const OutputBackend* b : kDefaultOrder) {
    std::string why;
    if (b->open(device, "", why)) return b;
    error += std::string(b == kDefaultOrder[0] ? ": " : ", ") + b->name + ": " + why;
  }
  error += std::string("; ") + kHowToRunSilently;
  return nullptr;
}

}  // namespace rvz
