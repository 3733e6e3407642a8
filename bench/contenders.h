// The programs measured side by side: the sample player, the two players a
// user would pick instead, each told to play one file to PulseAudio, and
// the floor players (the least a player can do) when given.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace bench {

struct Contender {
  std::string name;
  ChildSpec spec;
  bool quitsWithKey = false;  // the sample player plays until told to stop
};

// Paths of the floor players; empty: left out.
struct Floors {
  std::string pulse;     // bench_floor_pulse
  std::string pipewire;  // bench_floor_pipewire, under PipeWire only
};

// The sample player first, then sox `play`, then ogg123, then the floors,
// then `base` (another build of the player, to compare with) when given.
// The player gets keys on a pipe, and plays through the output the library
// picks by itself, as a user's does (BENCH_PLAYER_OUTPUT names another).
std::vector<Contender> MakeContenders(const std::string& player, const std::string& file,
                                      const Floors& floors = {}, const std::string& base = "");

// Runs one contender over a file of `seconds` (the player is sent "q" half
// a second after its end) and reports what the kernel counted.
ChildUsage PlayOnce(Contender& who, double seconds, const std::string& logStem,
                    double* startSeconds);

double Median(std::vector<double> v);

}  // namespace bench
