#include "last_error.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "wide_path.h"

namespace rvz {

namespace {

std::mutex g_mutex;
std::string g_text;

void AppendEscaped(std::string& out, unsigned char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", byte);
  out += buf;
}

}  // namespace

std::string SanitizeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t len = widepath::detail::ValidUtf8Length(text, cp);
    // C0, DEL and C1 controls would move the cursor or recolour a terminal.
    if (len == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      AppendEscaped(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

void SetLastError(std::string_view text) {
  std::string clean = SanitizeText(text);
  std::lock_guard lock(g_mutex);
  g_text = std::move(clean);
}

const char* LastErrorText() {
  // A per-thread copy: another thread's failure cannot change the bytes a
  // caller is printing.
  thread_local std::string copy;
  std::lock_guard lock(g_mutex);
  copy = g_text;
  return copy.c_str();
}

}  // namespace rvz
