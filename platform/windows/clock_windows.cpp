#include "platform/clock.h"

#include <windows.h>

namespace platform {

// GetTickCount already wraps at 32 bits, as the player expects.
uint32_t TickCountMs() { return GetTickCount(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
