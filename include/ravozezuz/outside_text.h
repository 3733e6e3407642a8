// Texts that come from outside (a path, a library's text) are shown with
// their control characters (bidirectional ones included) and undecodable
// bytes escaped, so they can never drive the terminal or reorder its line.
// The library escapes its error texts with it and the player escapes
// whatever it shows; escaping twice changes nothing.
#pragma once

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

#include "ravozezuz/wide_path.h"

#if !defined(_WIN32) && defined(__STDC_ISO_10646__)
#include <langinfo.h>  // the locale's character set, for paths
#endif

namespace outside_text_detail {

inline void AppendEscaped(std::string& out, const char* format, unsigned value) {
  char buffer[16];  // room for any unsigned value, so nothing is cut
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// The bidirectional controls: each would reorder the rest of the line.
inline bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace outside_text_detail

// C0 controls and DEL become \xNN, C1 and bidirectional controls \uNNNN,
// bytes that are not valid UTF-8 \xNN; all other valid UTF-8 passes
// unchanged.
inline std::string EscapeOutsideText(std::string_view utf8) {
  using outside_text_detail::AppendEscaped;
  using outside_text_detail::IsBidiControl;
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
    if ((cp >= 0x80 && cp <= 0x9F) || IsBidiControl(cp)) {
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

namespace outside_text_detail {

// Whether a path's bytes are read as UTF-8 rather than in the locale's own
// encoding: on Windows (paths reach the library as UTF-16, so their bytes
// are UTF-8), and under UTF-8 and the C locale (whose terminal is almost
// always UTF-8, as the player's console takes it).
inline bool PathBytesAreUtf8() {
#if !defined(_WIN32) && defined(__STDC_ISO_10646__)
  const char* codeset = nl_langinfo(CODESET);
  return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
#else
  return true;
#endif
}

}  // namespace outside_text_detail

// A narrow path for a message: its bytes decoded as the user's terminal
// shows them (the locale's character set, see above) into UTF-8, and
// escaped. A byte the character set cannot decode becomes \xNN.
inline std::string EscapeOutsidePath(std::string_view bytes) {
  if (outside_text_detail::PathBytesAreUtf8()) return EscapeOutsideText(bytes);
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  std::mbstate_t state{};
  while (!bytes.empty()) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, bytes.data(), bytes.size(), &state);
    const auto cp = static_cast<char32_t>(wc);
    // Invalid, cut short, or no Unicode character: the byte itself.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      outside_text_detail::AppendEscaped(utf8, "\\x%02X", static_cast<unsigned char>(bytes[0]));
      bytes.remove_prefix(1);
      state = std::mbstate_t{};
      continue;
    }
    widepath::detail::AppendUtf8(utf8, cp);
    bytes.remove_prefix(n == 0 ? 1 : n);  // 0: a NUL byte
  }
  // Controls the decoding gave are escaped like any outside text's.
  return EscapeOutsideText(utf8);
}

// The same in double quotes, as messages name a path. Appended piece by
// piece: "\"" + text + "\"" trips mingw's -Wrestrict.
inline std::string QuotedOutsidePath(std::string_view bytes) {
  std::string text = "\"";
  text += EscapeOutsidePath(bytes);
  text += '"';
  return text;
}
