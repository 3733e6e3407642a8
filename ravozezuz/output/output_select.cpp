// Which output plays: RAVOZEZUZ_AUDIO, or the sound systems in order.
#include <cstdlib>
#include <string>

#include "output/output.h"

namespace rvz {

namespace {

constexpr const char* kHowToRunSilently = "set RAVOZEZUZ_AUDIO=null to run without sound";

}  // namespace

std::string OutputNames() {
  std::string names;
  for (const OutputBackend* b : PlatformOutputs()) {
    names += (names.empty() ? "" : ", ") + std::string(b->name);
  }
  return names;
}

// An empty value counts as unset, so OpenOutput then goes to the defaults. A true result also
// means getenv gave non-null text, which OpenOutput relies on when it builds a string from it.
bool OutputNamed() {
  const char* asked = std::getenv("RAVOZEZUZ_AUDIO");
  return asked && *asked;
}

bool DefaultOutputAnswers() {
  for (const OutputBackend* b : DefaultOutputs()) {
    if (b->answers && b->answers()) return true;
  }
  return false;
}

const OutputBackend* OpenOutput(OutputDevice* device, std::string& error) {
  if (OutputNamed()) {
    const char* asked = std::getenv("RAVOZEZUZ_AUDIO");
    const std::string text = asked;
    // Only the first colon splits: "wav:C:\a.wav" gives "wav" and "C:\a.wav". With no colon, npos
    // makes the whole text the name and the argument stays empty.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
    for (const OutputBackend* b : PlatformOutputs()) {
      if (name != b->name) continue;
      std::string why;
      if (b->open(device, argument, why)) return b;
      // A named output that fails ends the search; the defaults are not tried in its place.
      error = "no sound output: " + name + ": " + why + "; " + kHowToRunSilently;
      return nullptr;
    }
    error = "RAVOZEZUZ_AUDIO=\"" + text + "\" names no sound output (one of " + OutputNames() + ":PATH)";
    return nullptr;
  }
  // Set before any attempt, so error holds text even when a default opens: the returned pointer
  // tells success.
  error = "no sound output";
  const std::span<const OutputBackend* const> defaults = DefaultOutputs();
  for (const OutputBackend* b : defaults) {
    std::string why;
    if (b->open(device, "", why)) return b;
    // Failures add up in order, as in "no sound output: a: x, b: y; set ...".
    error += std::string(b == defaults[0] ? ": " : ", ") + b->name + ": " + why;
  }
  error += std::string("; ") + kHowToRunSilently;
  return nullptr;
}

}  // namespace rvz
