// Plays a schedule through the built library's exports at wall-clock pace,
// the way a game or a person gives commands, and logs when each call was
// made and what the library reported meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "recording.h"
#include "schedule.h"

namespace rvz_test {
struct Api;
}

namespace listening {

// Times are milliseconds of wall clock from the run's start.
struct Issued {
  Command command;
  double beforeMs = 0, afterMs = 0;  // the call's start and return
  int64_t result = 0;
  int segment = 0;  // which InternalInit it ran under
};

struct Poll {
  double ms = 0;
  int32_t positionMs = 0;
  int segment = 0;
};

// Each InternalInit starts a segment by playing SE 0 alone, the output's
// stream already running: its onset in what is heard ties the segment's
// wall clock to its frames.
struct Mark {
  double ms = 0;                // when VorbisSePool_Play returned
  int64_t searchFromFrame = 0;  // recorded frames then (servers)
};

struct Performance {
  std::vector<Issued> issued;  // the start sequences' calls included
  std::vector<Poll> polls;     // VorbisPlayer_GetPositionMs every few ms
  std::vector<Mark> marks;     // one per segment
  double endMs = 0;            // when the last Vorbis_FinalizeAll returned
  std::string error;           // set when the run could not go on
};

Performance Perform(rvz_test::Api& api, const Schedule& schedule, const Fixtures& media, Recording& recording);

}  // namespace listening
