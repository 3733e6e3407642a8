// The player's way to the console: every message is flushed at once, so a
// terminal or a pipe sees it while the program waits for keys.
#pragma once

#include <string_view>

// Prints the text exactly as given.
void PrintText(std::string_view utf8);

// Prints the text and one newline.
void PrintLine(std::string_view utf8);
