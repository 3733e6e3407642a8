/*
 * Turns a Windows error code into one line of UTF-8 that joins the system's message, where there
 * is one, with the number.
 */
#include "base/windows_error.h"

#include <windows.h>

#include <cstdio>

#include "ravozezuz/wide_path.h"

namespace rvz {

std::string WindowsErrorText(uint32_t code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the cast and the LocalFree below. IGNORE_INSERTS leaves
  // placeholders such as %1 alone, as no arguments are passed. On failure n is 0 and the message
  // is empty.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", n);
  LocalFree(text);
  // The system's texts end in a full stop and a line break.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.' ||
                              message.back() == L'\x3002')) {
    message.pop_back();
  }
  char number[32];
  // Small codes read in decimal (5 gives "error 5"), larger ones such as HRESULTs in hex.
  if (code < 0x10000) {
    std::snprintf(number, sizeof number, "error %u", static_cast<unsigned>(code));
  } else {
    std::snprintf(number, sizeof number, "error 0x%08X", static_cast<unsigned>(code));
  }
  if (message.empty()) return number;
  return widepath::BytesFromWidePath(message) + " (" + number + ")";
}

}  // namespace rvz
