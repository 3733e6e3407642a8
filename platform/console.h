// Console output. The player hands over UTF-8; the platform turns it into
// what the console shows (the locale's encoding on POSIX, the console code
// page on Windows).
#pragma once

#include <string_view>

namespace platform {

// Takes the locale of all categories from the environment. Called before
// any output.
void InitConsoleLocale();

// Writes UTF-8 text to standard output, converted for the console.
void WriteText(std::string_view utf8);

// Makes everything written so far visible.
void FlushOutput();

}  // namespace platform
