// _getch announces a cursor key with a prefix code, 224 or 0 (0 for the
// numeric keypad on some consoles). The player knows 224 only, so 0 is
// turned into 224; the code after a prefix passes unchanged.
#pragma once

namespace platform {

struct KeyPrefixState {
  bool afterPrefix = false;
};

// Maps one code from _getch to the code the player reads.
int NormalizeKeyCode(KeyPrefixState& state, int code);

}  // namespace platform
