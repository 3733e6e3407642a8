// One run of the player, from its command line to its exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// args: the command-line arguments after the program name, as wide paths.
// Returns 0 after the user quit, 1 on every failure.
int RunProgram(const std::vector<std::wstring>& args);

// "MM:SS.mmm": minutes not wrapped at 60 (at least two digits); negative
// counts show as 0.
std::string FormatTimeMs(int32_t ms);
