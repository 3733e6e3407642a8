// The call log: one line per call, appended to the file named by
// RAVOZEZUZ_FAKE_LOG and closed at once, so a test can read it even after
// the player was killed. Standard C++ only: this library is also built for
// Windows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fakelib {

inline constexpr const char* kLogVariable = "RAVOZEZUZ_FAKE_LOG";

// Appends "name(arg, arg, ...)" as one line.
void LogCall(std::string_view name, std::initializer_list<std::string> args = {});

// Appends a line as it is ("<load>", "<unload>").
void LogLine(std::string_view line);

// Argument texts. Bytes outside printable ASCII, and the backslash, become
// \xNN, so a path shows exactly which bytes arrived.
std::string EscapeBytes(std::string_view bytes);
std::string FloatText(float value);  // shortest text that reads back as value
std::string IntText(int64_t value);

}  // namespace fakelib
