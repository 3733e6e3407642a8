// A schedule of commands a caller gives the library, at wall-clock times
// from the schedule's start: made at random from a seed, or read from text
// ("1200 seek 3000" a line) for a fixed case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace listening {

enum class Op {
  kPlay, kStop, kPause, kResume, kSeek, kVolume, kMute, kUnmute, kPan, kFadeIn, kFadeOut, kLoopOn, kLoopOff,
  kLoad,      // arg: which BGM fixture
  kSePlay,    // arg: which SE fixture, value: volume
  kSeStop,    // the latest SE started
  kSeStopAll,
  kPoolInit,  // arg: voices
  kRecreate,  // Destroy, then Create, LoadFile (arg) and Play; value 1: muted before it plays
  kRestart,   // FinalizeAll, then InternalInit and the start sequence again
  kLoopRegion,  // arg, value: the region's start and end in ms of the file (-1, -1: the tags')
  kPlayAt,      // Play on the mix clock sample arg ms after the one heard at the call
  kSePlayEx,    // arg: which SE fixture, value: pitch, arg2: priority (volume 0.7)
  kSeVolume,    // the latest SE started; value: volume
  kSePan,       // the latest SE; value: pan
  kSePitch,     // the latest SE; value: pitch
  kSeStopFade,  // the latest SE; arg: ms
  kSeMaster,    // value: the SE master volume
  kBgmMaster,   // value: the BGM master volume
};

struct Command {
  int64_t atMs = 0;  // from the schedule's start
  Op op = Op::kPlay;
  int64_t arg = 0;    // ms for seeks and fades, an index, or a voice count
  double value = 0;   // volume, pan or pitch
  int64_t arg2 = 0;   // a priority
};

using Schedule = std::vector<Command>;

// "seek 3000", "volume 0.5", "se 1 0.8", "seex 1 2 0"
std::string Describe(const Command& c);

// Commands every 50-400 ms for `durationMs`, the same for the same seed.
// `totalMs` and `loopEndMs` of each BGM fixture let it aim seeks and loop
// switches near their ends.
struct BgmFacts {
  int64_t totalMs = 0;
  int64_t loopEndMs = 0;
  int64_t loopStartMs = 0;
  // Regions of whole 50 ms from any 10 ms join seamlessly (a sine whose
  // cycles fill 50 ms); else only the tags' own region does.
  bool anyRegion = false;
};
Schedule RandomSchedule(uint64_t seed, int64_t durationMs, const std::vector<BgmFacts>& bgms, int seCount);

// One command a line, "AT_MS OP [ARG [VALUE]]" (the words of Describe);
// '#' starts a comment. False with the line's text in *error.
bool ParseSchedule(const std::string& text, Schedule* out, std::string* error);

}  // namespace listening
