// The player's outside inputs: terminal bytes to key codes, in any split
// (the escape timeout may run out between any two reads), and the mapping
// between path bytes and wide paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "key_decoder.h"
#include "ravozezuz/wide_path.h"

namespace {

void Check(bool ok, const char* promise) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// A pending escape sequence stays short whatever arrives.
constexpr size_t kMaxPending = 64;

void CheckCodes(const std::deque<int>& codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == platform::kKeyPrefix) {
      Check(i + 1 < codes.size(), "a prefix code comes with its second code");
      const int second = codes[++i];
      Check(second == 72 || second == 75 || second == 77 || second == 80, "prefixed codes are cursor keys");
      continue;
    }
    Check(c > 0 && c < 0x80, "plain codes are ASCII, never 0 or a prefix");
  }
}

// Feeds the bytes; the first byte chooses after which reads the escape
// timeout runs out.
void Keys(std::string_view bytes) {
  if (bytes.empty()) return;
  const unsigned pattern = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  platform::KeyDecoder split;
  platform::KeyDecoder whole;
  for (size_t i = 0; i < bytes.size(); ++i) {
    platform::FeedByte(split, static_cast<unsigned char>(bytes[i]));
    platform::FeedByte(whole, static_cast<unsigned char>(bytes[i]));
    Check(split.pending.size() <= kMaxPending && whole.pending.size() <= kMaxPending,
          "a pending sequence stays short");
    if (pattern >> (i % 8) & 1) platform::ExpireEscape(split);
  }
  platform::ExpireEscape(split);
  platform::ExpireEscape(whole);
  Check(!platform::EscapePending(split) && !platform::EscapePending(whole), "expiry ends a sequence");
  CheckCodes(split.codes);
  CheckCodes(whole.codes);
}

void Paths(std::string_view bytes) {
  // Bytes -> wide -> bytes is exact.
  const std::wstring wide = widepath::WidePathFromBytes(bytes);
  Check(widepath::BytesFromWidePath(wide) == bytes, "path bytes survive the wide round trip");
  // Any wide string (lone surrogates, values past U+10FFFF) maps to bytes
  // that map back to themselves.
  std::wstring any;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[i + k]);
    any.push_back(static_cast<wchar_t>(v));
  }
  const std::string mapped = widepath::BytesFromWidePath(any);
  Check(widepath::BytesFromWidePath(widepath::WidePathFromBytes(mapped)) == mapped,
        "bytes made from any wide path are stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Keys(bytes);
  Paths(bytes);
  return 0;
}
