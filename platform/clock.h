// Time: a wrapping 32-bit millisecond tick count and a sleep.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds from a monotonic clock, truncated to 32 bits (wraps around).
uint32_t TickCountMs();

void SleepMs(uint32_t ms);

}  // namespace platform
