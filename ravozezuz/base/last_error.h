// The library's last-error text: set where a call fails, read by
// Vorbis_GetLastError. Success never clears it.
#pragma once

#include <string>
#include <string_view>

namespace rvz {

// Stores `text` as the latest failure, escaped as outside text
// (ravozezuz/outside_text.h).
void SetLastError(std::string_view text);

// The latest failure's text ("" before any failure). The pointer stays valid
// until the calling thread reads the text again: a copy per thread, so a
// caller that breaks the one-thread-at-a-time rule still reads whole text.
const char* LastErrorText();

}  // namespace rvz
