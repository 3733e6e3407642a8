// Key presses from the console through the C runtime: no echo, no line
// editing, cursor keys as a prefix code and a second code.
#include "platform/keys.h"

#include <conio.h>

#include "platform/clock.h"
#include "platform/windows/key_prefix.h"

namespace platform {

namespace {
KeyPrefixState keyState;
}  // namespace

bool KeyWaiting() { return _kbhit() != 0; }

int ReadKey() { return NormalizeKeyCode(keyState, _getch()); }

// The console input handle also signals mouse and focus events, so waiting on
// it would wake without a key; a plain sleep keeps the loop's pace.
void WaitForKeyMs(uint32_t ms) { SleepMs(ms); }

}  // namespace platform
