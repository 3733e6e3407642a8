// The keys both real playback tests type (Linux and Windows under Wine) and
// what each leaves to be heard, checked on a recording of the output.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_analysis.h"

namespace heard_keys {

constexpr double kBgmHz = 440.0;
constexpr float kBgmAmplitude = 0.5f;
constexpr double kSeHz = 1500.0;
constexpr float kSeAmplitude = 0.5f;
// The BGM's sine at the player's start volume of 80 %.
inline const double kBgmRmsAt80 = 0.8 * kBgmAmplitude / 1.4142135623730951;

// What should be heard while one stretch of keys is in effect: the BGM's RMS
// per channel (0 for silence).
struct Stretch {
  const char* state;
  const char* key;   // typed at the stretch's end
  const char* echo;  // the player's answer to that key (UTF-8)
  double leftRms, rightRms;
};

// From the player's start (BGM at 80 %) through mute, the pan positions and
// the SE, which the last key starts.
const std::vector<Stretch>& Stretches();

// Checks each stretch's levels between its marks (the frames recorded when
// it began; the last mark: when the SE was started), leaving out `settle`
// frames after each key and `lead` before the next, then the SE on top of
// the BGM, which stays panned left.
void ExpectHeard(const capture::Capture& c, const std::vector<int64_t>& marks, int rate,
                 int64_t settle, int64_t lead);
// The same with each stretch's end marked apart: `ended` has one entry per
// stretch, the frames recorded when the key that ends it was typed (a change
// cannot come before its key, while the key's answer, which marks the next
// stretch's start, may come late on a loaded machine).
void ExpectHeard(const capture::Capture& c, const std::vector<int64_t>& began, const std::vector<int64_t>& ended,
                 int rate, int64_t settle, int64_t lead);

}  // namespace heard_keys
