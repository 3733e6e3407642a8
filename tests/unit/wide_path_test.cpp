#include "ravozezuz/wide_path.h"

#include <gtest/gtest.h>

namespace {

TEST(WidePath, RoundTripsAnyBytes) {
  const std::string rows[] = {
      "",
      "bgm.ogg",
      "音楽/テーマ.ogg",
      "\xF0\x9F\x8E\xB5.ogg",                 // 4-byte UTF-8
      "bad\xFF\xFE\x80name",                  // bytes that never start UTF-8
      "\xED\xB3\xBF",                         // U+DCFF encoded: looks like a mapped byte
      "\xED\xA0\x80\xED\xB0\x80",             // an encoded surrogate pair
      "cut\xE6\x97",                          // truncated sequence
      "\xC0\xAF\xF5\x80\x80\x80",             // overlong and beyond U+10FFFF
      std::string("\x01\x7F \x1b", 4),
  };
  for (const std::string& bytes : rows) {
    const std::wstring wide = widepath::WidePathFromBytes(bytes);
    EXPECT_EQ(widepath::BytesFromWidePath(wide), bytes);
  }
}

TEST(WidePath, DecodesUtf8AndMapsOtherBytes) {
  EXPECT_EQ(widepath::WidePathFromBytes("音.ogg"), L"音.ogg");
  EXPECT_EQ(widepath::WidePathFromBytes("a\xFF"), std::wstring(L"a") + wchar_t(0xDCFF));
  // Each byte of an encoded surrogate is mapped on its own.
  EXPECT_EQ(widepath::WidePathFromBytes("\xED\xB3\xBF"),
            (std::wstring{wchar_t(0xDCED), wchar_t(0xDCB3), wchar_t(0xDCBF)}));
  EXPECT_EQ(widepath::WidePathFromBytes("\xF0\x9F\x8E\xB5"), L"\U0001F3B5");
}

}  // namespace
