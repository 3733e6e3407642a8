/*
 * Walks UTF-8 text one code point at a time, copying what is harmless to a terminal and spelling
 * out the rest; the pointer overloads turn null into an empty string and join the same walk.
 */
#include "binding/outside_text.h"

#include <cstdio>

#include "ravozezuz/wide_path.h"

namespace {

void AppendEscaped(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string EscapeOutsideText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp = 0;
    const size_t len = widepath::detail::ValidUtf8Length(utf8, cp);
    if (len == 0 || cp < 0x20 || cp == 0x7F) {
      // Only one byte is consumed, so decoding resumes right after a bad byte.
      AppendEscaped(out, "\\x%02X", static_cast<unsigned char>(utf8[0]));
      utf8.remove_prefix(1);
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      AppendEscaped(out, "\\u%04X", static_cast<unsigned>(cp));
    } else {
      out.append(utf8.substr(0, len));
    }
    utf8.remove_prefix(len);
  }
  return out;
}

std::string EscapeOutsideText(const char* utf8) {
  return utf8 ? EscapeOutsideText(std::string_view(utf8)) : std::string();
}

std::string EscapeOutsideText(const wchar_t* wide) {
  return wide ? EscapeOutsideText(widepath::BytesFromWidePath(wide)) : std::string();
}
