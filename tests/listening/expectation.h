// What a listener must hear, worked out from the calls as they were made:
// the library's documented behaviour run on wall-clock milliseconds, with
// each call given a reaction window within which its change may be heard.
#pragma once

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "performer.h"

namespace listening {

// A change asked at wall time t is heard within [t - earlyMs, t + lateMs]
// of the recording as aligned on the segment's mark.
struct Reaction {
  double earlyMs = 0;
  double lateMs = 0;
};

// A fade to be held to its line: the BGM's sine level over [fromMs, toMs)
// follows gain0 -> gain1 over [startMs, startMs + lengthMs], times `level`.
struct FadeSpan {
  double fromMs = 0, toMs = 0;
  double startMs = 0, lengthMs = 0;
  double gain0 = 1, gain1 = 1;
  // How far gain0 may be off: the fade before it moved on for as long as
  // the reaction windows of the calls since it began leave open.
  double gain0Slack = 0;
  double level[2] = {0, 0};  // volume x balance x the sine's amplitude, per channel
  size_t issued = 0;         // the fade's call in the performance
};

// An SE voice that must be heard playing over [fromMs, toMs).
struct SeSpan {
  double fromMs = 0, toMs = 0;
  int se = 0;
  double level = 0;
  size_t issued = 0;
  double pitch = 1;  // the tone is heard at the fixture's frequency times this
};

struct Expectation {
  // Per wall millisecond from the run's start.
  std::vector<uint8_t> mustSound[2];  // the BGM must be heard on that channel
  std::vector<uint8_t> seekNear;      // a seek's gap (short, ramped) may be heard
  std::vector<float> stepBound;       // largest step the voices that may sound can make
  std::vector<int8_t> bgm;            // the BGM fixture loaded, -1 for none
  std::vector<uint8_t> seVoices;      // SE voices that may sound
  std::vector<float> seLevel;         // their summed peak levels
  std::vector<uint8_t> positionMoved; // a call that moves the position is being heard
  std::vector<uint8_t> loopOn;        // the loop flag as last set
  // The end of the loop region in use (tags, code or the file's end), and
  // the one before it while a change may still go either way: the lower
  // and the higher of the two.
  std::vector<int32_t> loopEndLoMs, loopEndHiMs;
  std::vector<FadeSpan> fades;
  std::vector<SeSpan> ses;
  int64_t Size() const { return static_cast<int64_t>(stepBound.size()); }
};

Expectation Expect(const Performance& run, const Fixtures& media, Reaction reaction);

}  // namespace listening
