/*
 * Collects the player's state through six getters, formats it and prints it in one call.
 * FormatStatusLine works from the snapshot alone, so its text depends on nothing but the values
 * given. The getters are separate calls, so a playing track can move on between them.
 */
#include "player/status_line.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "player/console_print.h"
#include "player/time_text.h"

// The fraction is dropped, not rounded: 0.999 gives 99. The NaN test comes first because NaN would
// fail both range checks and reach the conversion.
int VolumePercent(float volume) {
  const float percent = volume * 100.0f;
  if (std::isnan(percent)) return 0;
  // INT_MIN and INT_MAX + 1 are exact in float; converting anything
  // outside that range to int would be undefined.
  if (percent <= static_cast<float>(INT_MIN)) return INT_MIN;
  if (percent >= -static_cast<float>(INT_MIN)) return INT_MAX;
  return static_cast<int>(percent);
}

std::string FormatStatusLine(const StatusSnapshot& status) {
  const std::string position = FormatTimeMs(status.positionMs);
  const std::string total = FormatTimeMs(status.totalMs);
  // Five spaces for the six-character mute marker: the line keeps its
  // customary width.
  const char* muteMarker = status.muted ? "[MUTE]" : "     ";
  const char* pauseMarker = status.paused ? "[PAUSE]" : "       ";
  const int volume = VolumePercent(status.volume);
  const double pan = status.pan;
  const auto render = [&](char* buffer, size_t size) {
    return std::snprintf(buffer, size, "\r  [%s / %s]  音量: %3d%%  パン: %+.1f  %s%s     ",
                         position.c_str(), total.c_str(), volume, pan, muteMarker, pauseMarker);
  };
  // The first pass writes nothing and returns the length without the terminator. The buffer gets
  // one byte more for it, which pop_back then removes.
  const int length = render(nullptr, 0);
  if (length <= 0) return std::string();
  std::string line(static_cast<size_t>(length) + 1, '\0');
  render(line.data(), line.size());
  line.pop_back();
  return line;
}

void PrintStatusLine(const VorbisApi& api, PlayerHandle player) {
  if (!player) return;
  StatusSnapshot status;
  status.positionMs = api.VorbisPlayer_GetPositionMs(player);
  status.totalMs = api.VorbisPlayer_GetTotalMs(player);
  status.volume = api.VorbisPlayer_GetVolume(player);
  status.pan = api.VorbisPlayer_GetPan(player);
  status.muted = api.VorbisPlayer_IsMuted(player) != 0;
  status.paused = api.VorbisPlayer_IsPaused(player) != 0;
  PrintText(FormatStatusLine(status));
}
