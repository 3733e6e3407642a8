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

bool LocaleAvailable(const char* name) {
  const std::string command = std::string("LC_ALL=") + name + " locale charmap 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return read && std::string(line) == "EUC-JP\n";
}

// Makes the locale when it is missing (needs root and the locales package).
bool EnsureEucJpLocale() {
  if (LocaleAvailable(kEucJpLocale)) return true;
  if (std::system("localedef -i ja_JP -f EUC-JP ja_JP.EUC-JP >/dev/null 2>&1") != 0) return false;
  return LocaleAvailable(kEucJpLocale);
}

std::string ToEucJp(const std::string& utf8) {
  iconv_t cd = iconv_open("EUC-JP", "UTF-8");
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

TEST(Text, EucJpLocaleGetsConvertedOutput) {
  if (!EnsureEucJpLocale()) GTEST_SKIP() << "ja_JP.EUC-JP cannot be made here";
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

}  // namespace
}  // namespace e2e
