// What every rendered sample is held to, as a table: each invariant is a
// name, what it holds, and a check over what was heard against what was
// expected.
#pragma once

#include <string>
#include <vector>

#include "expectation.h"
#include "fixtures.h"
#include "performer.h"
#include "recording.h"

namespace listening {

struct Violation {
  std::string invariant;
  double ms = 0;  // wall clock of the run
  std::string detail;
};

struct Heard {
  const Performance& run;
  const Fixtures& media;
  const Recording& recording;
  const Expectation& expected;
  Reaction reaction;
};

struct Invariant {
  const char* name;
  const char* holds;
  void (*check)(const Heard& heard, std::vector<Violation>& out);
};

// The table: steps, silence, range, fades, position, SE voices.
const std::vector<Invariant>& Invariants();

// Runs every check; several findings of one invariant close together are
// reported once.
std::vector<Violation> CheckAll(const Heard& heard);

// A finding with the calls made around it, for the failure message.
std::string Explain(const Violation& v, const Performance& run);

}  // namespace listening
