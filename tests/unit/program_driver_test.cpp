/*
 * Runs the whole player in-process against a fake library and a scripted platform, then reads back
 * the exit status, output, library calls and freed modules. Failures and queued keys have to be
 * set up first, because RunProgram returns only when the run is over. The fake is shared state, so
 * it is installed anew before each run.
 */
#include "player/program_driver.h"

#include <gtest/gtest.h>

#include "fake_library.h"
#include "platform/scripted/scripted_platform.h"

namespace {

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeLibrary(); }
};

TEST_F(Driver, LocaleComesBeforeAnyOutput) {
  EXPECT_EQ(RunProgram({}), 1);
  EXPECT_TRUE(scripted::LocaleInitialized());
  EXPECT_FALSE(scripted::OutputBeforeLocale());
  EXPECT_EQ(scripted::Output(),
            "使い方: davoridud_eravav.exe <BGM.ogg> [SE.ogg]\n"
            "例:     davoridud_eravav.exe bgm.ogg  se.ogg\n");
  // Without a path argument the program ends before it loads the library.
  EXPECT_TRUE(scripted::Loader().loaded.empty());
}

// The library's text is data: a format directive stays as it is and
// control characters never reach the terminal raw.
TEST_F(Driver, LibraryErrorTextIsEscapedData) {
  Fake().loadSucceeds = false;
  Fake().lastError = "%s%n cannot open \x1b[2J\r\n";
  EXPECT_EQ(RunProgram({L"bgm.ogg"}), 1);
  // Only the closing newline is the program's own; the CR and LF inside the library's text appear
  // as \x0D\x0A.
  EXPECT_NE(scripted::Output().find(
                "[ERROR] VorbisPlayer_LoadFile 失敗: %s%n cannot open \\x1B[2J\\x0D\\x0A\n"),
            std::string::npos)
      << scripted::Output();
}

// The module goes on every early exit after the library was brought up,
// and stays when binding failed: the process end takes it then.
TEST_F(Driver, EarlyExitsReleaseTheModuleOnlyAfterBinding) {
  const struct {
    const char* name;
    void (*fail)();
    bool released;
  } rows[] = {
      {"export missing",
       [] {
         auto exports = FakeExports();
         exports.erase("VorbisPlayer_Play");
         scripted::SetExports(exports);
       },
       false},
      {"Vorbis_InternalInit", [] { Fake().initSucceeds = false; }, true},
      {"VorbisPlayer_Create", [] { Fake().createSucceeds = false; }, true},
      {"VorbisPlayer_LoadFile", [] { Fake().loadSucceeds = false; }, true},
      {"VorbisPlayer_Play", [] { Fake().playSucceeds = false; }, true},
  };
  for (const auto& row : rows) {
    // SetUp runs once per test, not per row, so without this a failure set by one row would still
    // hold in the next.
    InstallFakeLibrary();
    row.fail();
    EXPECT_EQ(RunProgram({L"bgm.ogg"}), 1) << row.name;
    // Comparing whole vectors also catches a module that is freed twice.
    EXPECT_EQ(scripted::Loader().freed,
              row.released ? std::vector<void*>{FakeModule()} : std::vector<void*>{})
        << row.name;
  }
}

TEST_F(Driver, PathsReachTheLibraryUnchangedAndQuitShutsDownInOrder) {
  // U+DCFF is a lone surrogate that stands for the undecodable byte FF, so the path must not be
  // converted or cleaned up on its way.
  const std::wstring bgm = L"曲\xDCFF.ogg";
  scripted::QueueKeys(0, {'s', 'q'});
  EXPECT_EQ(RunProgram({bgm, L""}), 0);
  EXPECT_EQ(Fake().loadedPath, bgm);
  EXPECT_EQ(Fake().sePlayedPath, L"");
  // Only the shutdown order matters here, so the calls before the last five are left out; the
  // range needs at least five logged calls.
  const std::vector<std::string> tail(Fake().calls.end() - 5, Fake().calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"VorbisPlayer_Stop", "VorbisPlayer_Destroy",
                                             "VorbisSePool_StopAll", "VorbisSePool_Finalize",
                                             "Vorbis_FinalizeAll"}));
  EXPECT_EQ(scripted::Loader().freed, std::vector<void*>{FakeModule()});
  const std::string& out = scripted::Output();
  EXPECT_NE(out.find("  S      : SE 再生\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n[KEY] 終了\n[INFO] 停止・破棄処理中...\n[INFO] 終了しました\n"))
      << out;
}

}  // namespace
