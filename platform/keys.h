// Single key presses without echo, as a console delivers them: ordinary keys
// as their code, cursor keys as the prefix 224 followed by 72 (up), 80
// (down), 75 (left) or 77 (right).
#pragma once

namespace platform {

// True when a key code is waiting to be read. Never blocks.
bool KeyWaiting();

// Reads one key code, waiting for it when none is there.
int ReadKey();

}  // namespace platform
