/*
 * Pins down how EscapeOutsideText passes well-formed UTF-8 through and turns control characters
 * and undecodable bytes into visible escapes, for narrow, wide and null input.
 */
#include "ravozezuz/outside_text.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeOutsideText, Table) {
  const struct {
    std::string in;
    std::string out;
  } rows[] = {
      {"plain text 100% ok\\path", "plain text 100% ok\\path"},
      {"日本語のエラー", "日本語のエラー"},
      {"\xF0\x9F\x8E\xB5 note", "\xF0\x9F\x8E\xB5 note"},
      {"a\nb\tc\rd", "a\\x0Ab\\x09c\\x0Dd"},
      {"\x1b[2J\x07", "\\x1B[2J\\x07"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xC2\x9B" "31m", "c1 \\u009B31m"},
      {"bad \xFF\xFE", "bad \\xFF\\xFE"},
      {"cut \xE6\x97", "cut \\xE6\\x97"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  // The view carries the length, so the last row's embedded NUL reaches the function instead of
  // ending the text after "nul".
  for (const auto& row : rows) EXPECT_EQ(EscapeOutsideText(std::string_view(row.in)), row.out);
}

TEST(EscapeOutsideText, CStringsAndWideTexts) {
  EXPECT_EQ(EscapeOutsideText(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(EscapeOutsideText(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(EscapeOutsideText(L"ver 1.0 \x1b[31m 日本"), "ver 1.0 \\x1B[31m 日本");
  // A wide text carrying an undecodable byte shows that byte escaped.
  EXPECT_EQ(EscapeOutsideText(L"x\xDCFFy"), "x\\xFFy");
}

}  // namespace
