#include "decode/loop_tags.h"

#include <cmath>
#include <cstring>
#include <string>

namespace rvz {

namespace {

enum class LoopField { kNone, kStart, kLength, kEnd };

// The field a comment's name stands for: letters compared without case,
// '_', '-' and spaces between the words ignored.
LoopField FieldOf(const char* name, size_t length) {
  std::string key;
  for (size_t i = 0; i < length && key.size() < 16; ++i) {
    const char c = name[i];
    if (c == '_' || c == '-' || c == ' ') continue;
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  if (key == "LOOPSTART") return LoopField::kStart;
  if (key == "LOOPLENGTH") return LoopField::kLength;
  if (key == "LOOPEND") return LoopField::kEnd;
  return LoopField::kNone;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at `*at`, at most 18 of them (so the value fits), moving past them.
bool ReadDigits(const char*& at, int64_t* value, int* count) {
  int64_t v = 0;
  int n = 0;
  while (IsDigit(*at)) {
    if (n == 18) return false;
    v = v * 10 + (*at++ - '0');
    ++n;
  }
  *value = v;
  if (count) *count = n;
  return n > 0;
}

}  // namespace

bool ParseLoopPoint(const char* text, int rate, int64_t* frames) {
  const char* at = text;
  while (*at == ' ' || *at == '\t') ++at;
  // Up to three fields apart by ':' (hours, minutes, seconds), the last
  // with a fraction; a single whole number is a count of samples.
  int64_t fields[3] = {0, 0, 0};
  int used = 0;
  for (;;) {
    if (used == 3 || !ReadDigits(at, &fields[used], nullptr)) return false;
    ++used;
    if (*at != ':') break;
    ++at;
  }
  double fraction = 0;
  bool isTime = used > 1;
  if (*at == '.' || *at == ',') {
    ++at;
    int64_t part = 0;
    int n = 0;
    if (!ReadDigits(at, &part, &n)) return false;
    fraction = static_cast<double>(part) / std::pow(10.0, n);
    isTime = true;
  }
  while (*at == ' ' || *at == '\t') ++at;
  if (*at != '\0') return false;
  if (!isTime) {
    *frames = fields[0];
    return true;
  }
  // Minutes and seconds past 59 count as they add up ("0:90" is 90 s).
  double seconds = fraction;
  double scale = 1;
  for (int i = used - 1; i >= 0; --i) {
    seconds += static_cast<double>(fields[i]) * scale;
    scale *= 60;
  }
  const double f = std::round(seconds * rate);
  if (!(f >= 0) || f > 9.0e18) return false;
  *frames = static_cast<int64_t>(f);
  return true;
}

LoopRegion LoopRegionFromComments(const char* const* comments, int count, int rate, int64_t totalFrames) {
  LoopRegion loop;
  loop.end = totalFrames;
  int64_t start = -1, length = -1, end = -1;
  for (int i = 0; i < count; ++i) {
    const char* c = comments[i];
    if (!c) continue;
    const char* equals = std::strchr(c, '=');
    if (!equals) continue;
    int64_t value = -1;
    const LoopField field = FieldOf(c, static_cast<size_t>(equals - c));
    if (field == LoopField::kNone || !ParseLoopPoint(equals + 1, rate, &value)) continue;
    if (field == LoopField::kStart) start = value;
    if (field == LoopField::kLength) length = value;
    if (field == LoopField::kEnd) end = value;
  }
  if (start < 0 || start >= totalFrames) return loop;
  // start < totalFrames here, so totalFrames - start cannot overflow.
  if (length > 0 && length > totalFrames - start) return loop;
  const int64_t stop = length > 0 ? start + length : end;
  if (stop <= start || stop > totalFrames) return loop;
  loop.tagged = true;
  loop.start = start;
  loop.end = stop;
  return loop;
}

}  // namespace rvz
