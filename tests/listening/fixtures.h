// The media a listening run plays, written at test time, with the facts
// the checks need measured on the decoder's own straight decode of each
// (Vorbis is lossy: levels and steps are taken from what it decodes to).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace listening {

constexpr int kMixRate = 48000;     // what the outputs play at
constexpr int kRampFrames = 240;    // the library's anti-click ramp: 5 ms

struct Sound {
  std::string path;
  std::wstring widePath;
  double freqHz = 0;      // a sine's; 0 for the sweep
  double amplitude = 0;   // peak of the straight decode
  double toneLevel = 0;   // a sine's amplitude in the straight decode
  // Largest step between samples one voice of it can make at the mix
  // rate under any linear ramp of the library's (the decode's own largest
  // step plus amplitude / kRampFrames).
  double stepBound = 0;
  // The step its end makes into silence: as large as the larger of its
  // last two decoded frames, between which the mix rate's last frame falls
  // (after a seek, at any phase).
  double endStep = 0;
  int64_t totalMs = 0;
  int64_t loopStartMs = 0;
  int64_t loopEndMs = 0;  // the file's end without loop tags
  bool sweep = false;
};

// The sweep's frequency at a position, and back.
double SweepHz(double positionMs);
double SweepPositionMs(double hz);

struct Fixtures {
  std::vector<Sound> bgms;  // 0: a sine, 44.1 kHz; 1: a sweep with loop tags
  std::vector<Sound> ses;   // 0: 140 ms (also the alignment mark), 1: 1 s, 2: 140 ms
};

// Writes them into `dir`; false with the reason in *error.
bool MakeFixtures(const std::string& dir, Fixtures* out, std::string* error);

}  // namespace listening
