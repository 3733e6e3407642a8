/*
 * Spells calls and their arguments as text and appends each line to the file named in the
 * environment; without that name, or when the file can't be opened, the line is dropped silently.
 */
#include "fake_log.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace fakelib {

void LogLine(std::string_view line) {
  const char* path = std::getenv(kLogVariable);
  if (path == nullptr || *path == '\0') return;
  // Binary mode keeps the line end a bare \n on Windows too.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

void LogCall(std::string_view name, std::initializer_list<std::string> args) {
  std::string line(name);
  line += '(';
  bool first = true;
  for (const std::string& arg : args) {
    if (!first) line += ", ";
    line += arg;
    first = false;
  }
  line += ')';
  LogLine(line);
}

std::string EscapeBytes(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE3 would be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string FloatText(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero, so the length comes from its end pointer.
  return std::string(buffer, result.ptr);
}

std::string IntText(int64_t value) { return std::to_string(value); }

}  // namespace fakelib
