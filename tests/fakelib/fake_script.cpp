/*
 * Turns a text of key=value items, parted by semicolons, into the settings the fake library
 * answers from. ParseScript cuts out the items and unescapes their values, and Apply stores each
 * under its key. Script does this once for the process, from the environment. Unknown keys, items
 * without "=" and malformed numbers are passed over silently, leaving the settings as they were.
 */
#include "fake_script.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace fakelib {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Tested before \x, so a doubled backslash followed by x41 gives the text \x41 and not the
    // letter A. An incomplete escape is kept as written.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
               HexDigit(value[i + 2]) >= 0 && HexDigit(value[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(value[i + 2]) * 16 + HexDigit(value[i + 3]));
      i += 3;
    } else {
      out += value[i];
    }
  }
  return out;
}

template <typename T>
void ReadNumber(const std::string& text, T& target) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits: "12ab", an empty value or an overflow leaves the
  // target alone.
  if (result.ec == std::errc() && result.ptr == text.data() + text.size()) target = value;
}

// Chosen for optional settings, which stay empty on a bad number, so the fake goes on reporting
// its own value.
template <typename T>
void ReadNumber(const std::string& text, std::optional<T>& target) {
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc() && result.ptr == text.data() + text.size()) target = value;
}

void SplitInto(const std::string& list, std::set<std::string>& names) {
  size_t start = 0;
  while (start <= list.size()) {
    // min turns "not found" into the end of the list. Empty names are skipped: "a,,b" gives a and
    // b.
    const size_t end = std::min(list.find(',', start), list.size());
    if (end > start) names.insert(list.substr(start, end - start));
    start = end + 1;
  }
}

void Apply(FakeScript& script, const std::string& key, const std::string& value) {
  // Repeated fail items add up; for the other keys a later valid value replaces the earlier.
  if (key == "fail") SplitInto(value, script.failing);
  else if (key == "error") script.errorText = value;
  else if (key == "version") script.version = value;
  else if (key == "build") script.build = value;
  else if (key == "volume") ReadNumber(value, script.volume);
  else if (key == "pan") ReadNumber(value, script.pan);
  else if (key == "total_ms") ReadNumber(value, script.totalMs);
  else if (key == "total_samples") ReadNumber(value, script.totalSamples);
  else if (key == "sample_rate") ReadNumber(value, script.sampleRate);
  else if (key == "channels") ReadNumber(value, script.channels);
  else if (key == "bitrate") ReadNumber(value, script.bitrate);
  else if (key == "active_count") ReadNumber(value, script.activeCount);
  else if (key == "position_ms") ReadNumber(value, script.startPositionMs);
  else if (key == "advance") script.advance = value == "1";
  else if (key == "se_handle") ReadNumber(value, script.firstSeHandle);
}

}  // namespace

FakeScript ParseScript(const std::string& text) {
  FakeScript script;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string item = text.substr(start, end - start);
    // Only the first "=" divides, so a value may hold more of them.
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
      // Unescaping comes after the cut at semicolons, so \x3B puts a semicolon inside a value.
      Apply(script, item.substr(0, eq), Unescape(std::string_view(item).substr(eq + 1)));
    }
    start = end + 1;
  }
  return script;
}

const FakeScript& Script() {
  // Read at the first call only: changing the variable later in the process has no effect.
  static const FakeScript script = [] {
    const char* text = std::getenv(kScriptVariable);
    return ParseScript(text ? text : "");
  }();
  return script;
}

}  // namespace fakelib
