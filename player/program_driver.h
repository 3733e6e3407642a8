// One run of the player, from its command line to its exit status.
#pragma once

#include <string>
#include <vector>

#include "player/time_text.h"  // FormatTimeMs, which the driver's texts use

// args: the command-line arguments after the program name, as wide paths.
// Returns 0 after the user quit, 1 on every failure.
int RunProgram(const std::vector<std::wstring>& args);
