// Paths beyond ASCII reach the file as they are. On Windows that means as
// UTF-16: a name with a character outside the ANSI code page (932 on a
// Japanese system) would be lost on the way through a narrow open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library_test_support.h"
#include "engine.h"

namespace rvz_test {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(PathsTest, ANameOutsideTheAnsiCodePageOpens) {
  TempDir dir;
  // 曲_𠮷_♪.ogg: the second character is in no Japanese code page.
  const std::string name = "\xE6\x9B\xB2_\xF0\xA0\xAE\xB7_\xE2\x99\xAA.ogg";
  const std::string made = ToneFile(dir, "tone.ogg", 44100, 2, 1.0, {440.0}, {0.5f});
  // Joined as bytes: a narrow std::filesystem path would take them for the
  // ANSI code page on Windows.
  const std::string folder = dir.path().generic_string() + "/";
  const std::string path = folder + name;
  std::filesystem::rename(PathOf(made), PathOf(path));

  Rig rig;
  rig.Load(path);
  rvz::PlayerPlay(*rig.player);
  EXPECT_GT(Peak(Channel(rig.Render(4800), 0)), 0.3);

  std::string error;
  EXPECT_FALSE(rvz::LoadPlayerFile(*rig.engine, *rig.player, folder + "\xF0\xA0\xAE\xB7.ogg", error));
  EXPECT_EQ(error, "file not found");
}

}  // namespace
}  // namespace rvz_test
