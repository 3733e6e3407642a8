// Texts that come from outside (the library, the command line) are shown
// with their control characters and undecodable bytes escaped, so they can
// never drive the terminal.
#pragma once

#include <string>
#include <string_view>

// C0 controls and DEL become \xNN, C1 controls \u00NN, bytes that are not
// valid UTF-8 \xNN; all other valid UTF-8 passes unchanged.
std::string EscapeOutsideText(std::string_view utf8);

// A text the library hands over as a C string; null shows as nothing.
std::string EscapeOutsideText(const char* utf8);

// A wide text, turned into UTF-8 first (see wide_path.h), then escaped.
std::string EscapeOutsideText(const wchar_t* wide);
