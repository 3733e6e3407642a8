// Key presses from the console through the C runtime: no echo, no line
// editing, cursor keys as a prefix code and a second code.
#include "platform/keys.h"

#include <conio.h>

#include "platform/windows/key_prefix.h"

namespace platform {

namespace {
KeyPrefixState keyState;
}  // namespace

bool KeyWaiting() { return _kbhit() != 0; }

int ReadKey() { return NormalizeKeyCode(keyState, _getch()); }

}  // namespace platform
