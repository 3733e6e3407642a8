/*
 * Splits a millisecond count by integer division and remainder, so 3725042 becomes 62:05.042.
 */
#include "player/time_text.h"

#include <cstdio>

std::string FormatTimeMs(int32_t ms) {
  if (ms < 0) ms = 0;
  const int minutes = ms / 60000;
  const int seconds = (ms / 1000) % 60;
  const int millis = ms % 1000;
  char buffer[32];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%02d:%02d.%03d", minutes, seconds, millis);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}
