// Millisecond counts as the player shows them.
#pragma once

#include <cstdint>
#include <string>

// "MM:SS.mmm": minutes not wrapped at 60 (at least two digits); negative
// counts show as 0.
std::string FormatTimeMs(int32_t ms);
