// The library's last-error text: set where a call fails, read by
// Vorbis_GetLastError. Success never clears it.
#pragma once

#include <string>
#include <string_view>

namespace rvz {

// Stores `text` as the latest failure. Control characters and bytes that are
// not UTF-8 are escaped as \xNN, so the text is safe to print and valid UTF-8.
void SetLastError(std::string_view text);

// The latest failure's text ("" before any failure). The pointer stays valid
// until the calling thread reads the text again.
const char* LastErrorText();

// The escaping SetLastError applies, for texts built from outside bytes.
std::string SanitizeText(std::string_view text);

}  // namespace rvz
