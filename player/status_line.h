// The status line: position, length, volume, pan, mute and pause, redrawn
// in place (carriage return first, no newline).
#pragma once

#include <cstdint>
#include <string>

#include "binding/vorbis_api.h"

struct StatusSnapshot {
  int32_t positionMs = 0;
  int32_t totalMs = 0;
  float volume = 0.0f;
  float pan = 0.0f;
  bool muted = false;
  bool paused = false;
};

// Volume as a percent: multiplied in single precision, truncated toward
// zero. A volume that is not a number shows as 0; one beyond int's range
// is clamped to it.
int VolumePercent(float volume);

// The text of one drawing, without querying anything.
std::string FormatStatusLine(const StatusSnapshot& status);

// Queries the player afresh and draws the line; does nothing without one.
void PrintStatusLine(const VorbisApi& api, PlayerHandle player);
