// Console output on Windows. The player's UTF-8 becomes the console's code
// page (932 on a Japanese console); with no console, the ANSI code page.
// Text goes out narrow only, through one fully buffered stdout in text mode
// (LF -> CR LF), so a line reaches the console in one write: Japanese text
// split across writes can be mangled there.
#include "platform/console.h"

#include <windows.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace platform {

namespace {

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string CodePageFromWide(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

UINT OutputCodePage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetACP();
}

}  // namespace

void InitConsoleLocale() {
  setlocale(LC_ALL, "");
  // Large enough that no line is ever cut in two; FlushOutput empties it.
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

void WriteText(std::string_view utf8) {
  const std::string text = CodePageFromWide(WideFromUtf8(utf8), OutputCodePage());
  fwrite(text.data(), 1, text.size(), stdout);
}

void FlushOutput() { fflush(stdout); }

}  // namespace platform
