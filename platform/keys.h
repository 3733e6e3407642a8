// Single key presses without echo, as a console delivers them: ordinary keys
// as their code, cursor keys as a prefix code followed by a second code.
// The key codes below are the one vocabulary the platforms and the player
// share.
#pragma once

#include <cstdint>

namespace platform {

// Before a cursor key's second code. Some consoles send 0 for the numeric
// keypad's cursor keys; the player takes both.
inline constexpr int kKeyPrefix = 224;
inline constexpr int kKeyPrefixKeypad = 0;

// Second codes after a prefix.
inline constexpr int kKeyUp = 72;
inline constexpr int kKeyDown = 80;
inline constexpr int kKeyLeft = 75;
inline constexpr int kKeyRight = 77;

inline constexpr int kKeyEscape = 27;

// True when a key code is waiting to be read. Never blocks.
bool KeyWaiting();

// Reads one key code, waiting for it when none is there.
int ReadKey();

// The idle wait between turns of the key loop: waits up to ms, returning as
// soon as a key code is waiting, where the platform can tell.
void WaitForKeyMs(uint32_t ms);

}  // namespace platform
