// The installed program as a user meets it: `cmake --install` into a fresh
// prefix, then the player started through its link in <prefix>/bin finds
// the library installed beside the real file and plays.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install_support.h"
#include "ogg_fixture.h"
#include "pty_session.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, PlayerPlaysFromTheInstalledPrefix) {
  fixture::TempFolder dir("install-test");
  ASSERT_FALSE(dir.path().empty());
  const std::string prefix = dir.Path("prefix");
  ASSERT_EQ(install_test::InstallInto(prefix, dir.Path("install.log")), 0)
      << install_test::ReadText(dir.Path("install.log"));

  const fs::path link = fs::path(prefix) / "bin" / "davoridud_eravav";
  const fs::path folder = fs::path(prefix) / "lib" / "davoridud_eravav";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::canonical(link), fs::canonical(folder / "davoridud_eravav"));
  for (const char* file : {"ravozezuz.dll", "ravozezuz_api.h", "README.md"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  // man finds the page under the prefix, as it would under /usr.
  const std::string manual = (fs::path(prefix) / "share" / "man" / "man1" / "davoridud_eravav.1.gz").string();
  EXPECT_TRUE(fs::is_regular_file(manual));
  const std::string found = dir.Path("man-path.txt");
  const std::string man = "man -M " + prefix + "/share/man -w davoridud_eravav > " + found + " 2>&1";
  EXPECT_EQ(std::system(man.c_str()), 0) << man;
  std::ifstream in(found);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, manual);

  const std::string bgm = dir.Path("bgm.ogg");
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 10.0, {440.0}, {0.5f}));
  e2e::PtySession pty;
  e2e::SpawnOptions options;
  options.argv = {link.string(), bgm};
  // No LD_LIBRARY_PATH and a folder of its own: only the install can supply
  // the library.
  options.env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(), "LANG=C.UTF-8",
                 "RAVOZEZUZ_AUDIO=null"};
  options.cwd = dir.path().string();
  ASSERT_TRUE(pty.Start(options)) << pty.error();
  ASSERT_TRUE(pty.WaitFor("[INFO] 再生開始", 15000)) << pty.output();
  ASSERT_TRUE(pty.Write("q"));
  const auto status = pty.WaitExit(10000);
  ASSERT_TRUE(status.has_value()) << pty.output();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const std::string& out = pty.output();
  for (const char* line : {"[INFO] ravozezuz.dll ロード成功 (version: ", "[INFO] DLL 初期化完了",
                           "[INFO] サンプルレート: 44100 Hz  チャンネル: 2", "[INFO] 再生開始",
                           "[INFO] 終了しました"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The targets scripts/play builds, read from the script itself.
std::string PlayTargets() {
  std::ifstream script(std::string(SOURCE_DIR) + "/scripts/play");
  const std::string call = "ninja -C \"$build\" ";
  for (std::string line; std::getline(script, line);) {
    const size_t at = line.find(call);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + call.size());
    return rest.substr(0, rest.find('>'));
  }
  return "";
}

// The README's order: scripts/play builds what it plays, then
// `cmake --install` and `cpack -G DEB` in that build. Both must find all
// they install (the manual page included) in a tree built no further.
TEST(Install, AfterTheBuildOfScriptsPlay) {
  const std::string targets = PlayTargets();
  ASSERT_NE(targets.find("davoridud_eravav"), std::string::npos) << "no ninja call in scripts/play";
  fixture::TempFolder dir("install-play");
  ASSERT_FALSE(dir.path().empty());
  const std::string build = dir.Path("build"), prefix = dir.Path("prefix"), log = dir.Path("log");
  const std::string steps =
      "set -e; exec > " + log + " 2>&1; " + CMAKE_COMMAND + " -S " + SOURCE_DIR + " -B " + build +
      " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF; ninja -j4 -C " + build +
      " " + targets + "; " + CMAKE_COMMAND + " --install " + build + " --prefix " + prefix +
      "; cd " + build + " && cpack -G DEB && dpkg-deb -c davoridud-eravav_*.deb";
  const int status = std::system(steps.c_str());
  std::ifstream in(log);
  std::stringstream out;
  out << in.rdbuf();
  ASSERT_EQ(status, 0) << out.str();
  EXPECT_TRUE(fs::is_regular_file(fs::path(prefix) / "share/man/man1/davoridud_eravav.1.gz"));
  EXPECT_NE(out.str().find("./usr/share/man/man1/davoridud_eravav.1.gz"), std::string::npos)
      << out.str();
}

}  // namespace
