#include "base/last_error.h"

#include <mutex>
#include <string>

#include "ravozezuz/outside_text.h"

namespace rvz {

namespace {

std::mutex g_mutex;
std::string g_text;

}  // namespace

void SetLastError(std::string_view text) {
  // Escaped once here, so the text is safe to print and valid UTF-8.
  std::string clean = EscapeOutsideText(text);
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
