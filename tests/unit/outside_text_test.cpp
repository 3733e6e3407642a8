#include "ravozezuz/outside_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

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
      // Bidirectional controls would reorder the line around them.
      {"abc\xE2\x80\xAEgpj.ogg", "abc\\u202Egpj.ogg"},
      {"\xD8\x9C \xE2\x80\x8E \xE2\x80\x8F", "\\u061C \\u200E \\u200F"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      // Their neighbours are ordinary text (joiner, narrow space, Arabic).
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B\xD8\x9D",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xD8\x9B\xD8\x9D"},
  };
  for (const auto& row : rows) EXPECT_EQ(EscapeOutsideText(std::string_view(row.in)), row.out);
}

TEST(EscapeOutsideText, CStringsAndWideTexts) {
  EXPECT_EQ(EscapeOutsideText(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(EscapeOutsideText(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(EscapeOutsideText(L"ver 1.0 \x1b[31m 日本"), "ver 1.0 \\x1B[31m 日本");
  // A wide text carrying an undecodable byte shows that byte escaped.
  EXPECT_EQ(EscapeOutsideText(L"x\xDCFFy"), "x\\xFFy");
}

// Paths are shown in the locale's character set: the one a terminal of that
// locale shows the user's own file names in.
struct LocalePaths {
  const char* locale;
  std::vector<std::pair<std::string, std::string>> rows;  // bytes, shown (UTF-8)
};

TEST(EscapeOutsidePath, DecodesInTheLocalesCharacterSet) {
  const LocalePaths cases[] = {
      {"C",
       {{"media/\xE6\x9B\xB2.ogg", "media/\xE6\x9B\xB2.ogg"},
        {"media/\xA4\xA2\xA4\xA4.ogg", "media/\\xA4\\xA2\\xA4\\xA4.ogg"},
        {"a\x1b[2J\xE2\x80\xAE", "a\\x1B[2J\\u202E"}}},
      {"C.UTF-8",
       {{"media/\xE6\x9B\xB2.ogg", "media/\xE6\x9B\xB2.ogg"},
        {"\xC4\xA4\xA4\xA4", "\xC4\xA4\\xA4\\xA4"},
        {"a\x1b[2J\xE2\x80\xAE", "a\\x1B[2J\\u202E"}}},
      // あい, 表 (whose second byte is a backslash in ASCII), a lone lead
      // byte, a byte no character starts with, a control.
      {"ja_JP.EUC-JP",
       {{"media/\xA4\xA2\xA4\xA4.ogg", "media/\xE3\x81\x82\xE3\x81\x84.ogg"},
        {"\xC4\xA4\xA4\xA4", "\xE5\xBC\x94\xE3\x81\x84"},
        {"x\xA4", "x\\xA4"},
        {"\xFF\xA4\xA2\x1b", "\\xFF\xE3\x81\x82\\x1B"}}},
      {"ja_JP.SJIS",
       {{"\x95\x5C.ogg", "\xE8\xA1\xA8.ogg"},
        {"\x82\xA0\x81", "\xE3\x81\x82\\x81"}}},
  };
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::string missing;
  for (const LocalePaths& c : cases) {
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr) {
      missing += std::string(" ") + c.locale;
      continue;
    }
    for (const auto& [bytes, shown] : c.rows) {
      EXPECT_EQ(EscapeOutsidePath(bytes), shown) << c.locale << ": " << EscapeOutsideText(bytes);
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  if (!missing.empty()) GTEST_SKIP() << "locales not made here (localedef):" << missing;
}

}  // namespace
