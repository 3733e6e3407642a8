// Text and paths: command-line bytes reach the library unchanged under any
// locale, and output comes in the locale's encoding.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>

#include "player_run.h"

namespace e2e {
namespace {

struct PathCase {
  std::string name;
  std::vector<std::string> env;
  std::string bgm, se;              // argument bytes
  std::string bgmLogged, seLogged;  // as the test library logs them
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const std::string kSeEcho = "\n[KEY] SE 再生 (handle=1, 再生中=1)\n";

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, ReachesTheLibraryByteForByte) {
  const PathCase& c = GetParam();
  PlayerSession player({.args = {c.bgm, c.se}, .env = c.env});
  const auto status = player.Run({"s", "q"});
  ASSERT_TRUE(status.has_value()) << player.error();
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(player.Calls(),
            Joined({StartupCalls(c.bgmLogged), {"VorbisSePool_Play(" + c.seLogged + ", 1)"},
                    ShutdownCalls()}));
  // UTF-8 and C locales both get the texts in UTF-8, unchanged.
  StartupText startup;
  startup.seLine = true;
  EXPECT_EQ(player.Transcript(), OnTerminal(StartupOutput(startup) + kSeEcho + QuitOutput()));
}

const std::string kJapanese = "曲 1.ogg", kJapaneseLogged = "\\xE6\\x9B\\xB2 1.ogg";
const std::string kSeJapanese = "効果音.ogg",
                  kSeJapaneseLogged = "\\xE5\\x8A\\xB9\\xE6\\x9E\\x9C\\xE9\\x9F\\xB3.ogg";
const std::string kInvalid = "\xff\xfe\x80.ogg", kInvalidLogged = "\\xFF\\xFE\\x80.ogg";
const std::string kSeInvalid = "a\xe3\x81\x1b\\.ogg", kSeInvalidLogged = "a\\xE3\\x81\\x1B\\x5C.ogg";

INSTANTIATE_TEST_SUITE_P(
    Player, PathTest,
    ::testing::Values(
        PathCase{"JapaneseUnderC", {}, kJapanese, kSeJapanese, kJapaneseLogged, kSeJapaneseLogged},
        PathCase{"JapaneseUnderUtf8", {"LANG=C.UTF-8"}, kJapanese, kSeJapanese, kJapaneseLogged,
                 kSeJapaneseLogged},
        PathCase{"InvalidUtf8UnderC", {"LC_ALL=C"}, kInvalid, kSeInvalid, kInvalidLogged,
                 kSeInvalidLogged},
        PathCase{"InvalidUtf8UnderUtf8", {"LC_ALL=C.UTF-8"}, kInvalid, kSeInvalid,
                 kInvalidLogged, kSeInvalidLogged}),
    [](const auto& info) { return info.param.name; });

constexpr const char* kEucJpLocale = "ja_JP.EUC-JP";
constexpr const char* kShiftJisLocale = "ja_JP.SJIS";

// The locale's name, the character map localedef makes it from, and the
// name `locale charmap` gives that map.
struct Charset {
  const char* locale;
  const char* charmap;
  const char* shownCharmap;
};
const Charset kEucJp{kEucJpLocale, "EUC-JP", "EUC-JP"};
const Charset kShiftJis{kShiftJisLocale, "SHIFT_JIS", "SHIFT_JIS"};

bool LocaleAvailable(const Charset& c) {
  const std::string command = std::string("LC_ALL=") + c.locale + " locale charmap 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return read && std::string(line) == std::string(c.shownCharmap) + "\n";
}

// Makes the locale when it is missing (needs root and the locales package).
bool EnsureLocale(const Charset& c) {
  if (LocaleAvailable(c)) return true;
  const std::string command = std::string("localedef -i ja_JP -f ") + c.charmap + " " + c.locale +
                              " >/dev/null 2>&1";
  // localedef warns (status 1) that Shift_JIS is not ASCII-compatible, and
  // makes the locale all the same.
  std::system(command.c_str());
  return LocaleAvailable(c);
}

std::string ToCharset(const char* charmap, const std::string& utf8) {
  iconv_t cd = iconv_open(charmap, "UTF-8");
  std::string out(utf8.size() * 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<not convertible>";
  out.resize(out.size() - dstLeft);
  return out;
}

std::string ToEucJp(const std::string& utf8) { return ToCharset("EUC-JP", utf8); }

TEST(Text, EucJpLocaleGetsConvertedOutput) {
  if (!EnsureLocale(kEucJp)) GTEST_SKIP() << "ja_JP.EUC-JP cannot be made here";
  // "✓" has no EUC-JP form: it shows as '?'.
  PlayerSession player({.args = {kJapanese, "se.ogg"},
                        .script = "version=1.0 \\xe2\\x9c\\x93",
                        .env = {std::string("LANG=") + kEucJpLocale}});
  const auto status = player.Run({"s", "q"});
  ASSERT_TRUE(status.has_value()) << player.error();
  EXPECT_EQ(status->code, 0);
  StartupText startup;
  startup.version = "1.0 ?";
  startup.seLine = true;
  EXPECT_EQ(player.Transcript(),
            OnTerminal(ToEucJp(StartupOutput(startup) + kSeEcho + QuitOutput())));
  EXPECT_EQ(player.Calls()[6], "VorbisPlayer_LoadFile(p1, " + kJapaneseLogged + ")");
}

// The real library names a file it cannot load; the player shows that name
// as the user's terminal would, in the locale's character set, with every
// control (the bidirectional ones too) escaped.
struct ShownPath {
  std::string name;
  const Charset* charset;  // null: C.UTF-8
  std::string bgm;         // the argument's bytes
  std::string shown;       // the name in the message, UTF-8
};

void PrintTo(const ShownPath& c, std::ostream* os) { *os << c.name; }

class ShownPathTest : public ::testing::TestWithParam<ShownPath> {};

TEST_P(ShownPathTest, InTheMessageOfAFailedLoad) {
#ifndef REAL_LIBRARY
  GTEST_SKIP() << "built without the playback library";
#endif
  const ShownPath& c = GetParam();
  if (c.charset && !EnsureLocale(*c.charset)) GTEST_SKIP() << c.charset->locale << " missing";
  const std::string locale = c.charset ? c.charset->locale : "C.UTF-8";
  PlayerSession player({.library = kRealLibrary,
                        .args = {c.bgm},
                        .env = {"LANG=" + locale, "RAVOZEZUZ_AUDIO=null"}});
  const auto status = player.Run({});
  ASSERT_TRUE(status.has_value()) << player.error();
  EXPECT_EQ(status->code, 1);
  std::string line = "[ERROR] VorbisPlayer_LoadFile 失敗: VorbisPlayer_LoadFile: cannot load \"" +
                     c.shown + "\": file not found\n";
  if (c.charset) line = ToCharset(c.charset->charmap, line);
  EXPECT_NE(player.pty().output().find(OnTerminal(line)), std::string::npos)
      << player.pty().output();
}

INSTANTIATE_TEST_SUITE_P(
    Player, ShownPathTest,
    ::testing::Values(
        ShownPath{"Utf8", nullptr, "media/abc\xE2\x80\xAEgpj.ogg", "media/abc\\u202Egpj.ogg"},
        ShownPath{"EucJp", &kEucJp, ToEucJp("media/弔い") + "\xFF.ogg", "media/弔い\\xFF.ogg"},
        ShownPath{"ShiftJis", &kShiftJis, ToCharset("SHIFT_JIS", "media/表.ogg"),
                  "media/表.ogg"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
