// Texts that come from outside (a path, a library's text) are shown with
// their control characters and undecodable bytes escaped, so they can never
// drive the terminal. The library escapes its error texts with it and the
// player escapes whatever it shows; escaping twice changes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "ravozezuz/wide_path.h"

namespace outside_text_detail {

inline void AppendEscaped(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace outside_text_detail

// C0 controls and DEL become \xNN, C1 controls \u00NN, bytes that are not
// valid UTF-8 \xNN; all other valid UTF-8 passes unchanged.
inline std::string EscapeOutsideText(std::string_view utf8) {
  using outside_text_detail::AppendEscaped;
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t cp = 0;
    const size_t len = widepath::ValidUtf8Length(utf8, cp);
    if (len == 0 || cp < 0x20 || cp == 0x7F) {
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

// A text the library hands over as a C string; null shows as nothing.
inline std::string EscapeOutsideText(const char* utf8) {
  return utf8 ? EscapeOutsideText(std::string_view(utf8)) : std::string();
}

// A wide text, turned into UTF-8 first (see wide_path.h), then escaped.
inline std::string EscapeOutsideText(const wchar_t* wide) {
  return wide ? EscapeOutsideText(widepath::BytesFromWidePath(wide)) : std::string();
}
