// The main loop: refreshes the status line every 200 ms and turns single
// key presses into player and SE-pool commands until the user quits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "binding/vorbis_api.h"

// What the keys do, in the units the library takes; the help block and the
// key echoes are written from these.
inline constexpr int32_t kSeekStepMs = 5000;
inline constexpr int32_t kFadeMs = 2000;
inline constexpr int kVolumeStepPercent = 10;

struct LoopState {
  bool loop = false;            // our own idea of looping; never read back
  uint32_t lastStatusTick = 0;  // tick of the last status drawing
  int32_t panIndex = 0;         // entry of kPanPositions applied last
};

struct PanPosition {
  float pan;
  const char* label;
};

inline constexpr std::array<PanPosition, 3> kPanPositions = {{
    {-1.0f, "左 (-1.0)"},
    {0.0f, "中央 (0.0)"},
    {1.0f, "右 (+1.0)"},
}};

// "2秒": whole seconds, as the help block and the echoes show a duration.
std::string SecondsText(int32_t ms);

// The volume a cursor key sets, from the volume the player reports: a step
// of 0.1 in single precision, clamped only at the bound it moves toward.
float VolumeAfterUp(float current);
float VolumeAfterDown(float current);

// Returns once Q, q or Esc was read and its echo printed.
void RunCommandLoop(const VorbisApi& api, PlayerHandle player,
                    const std::optional<std::wstring>& sePath, LoopState& state);
