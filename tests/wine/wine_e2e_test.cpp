// The Windows build of the player under Wine, against the Windows build of
// the call-logging test library: output bytes (code page 932, CR LF), the
// library's call log and the exit status, as a user meets the program on a
// Japanese console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_run.h"
#include "status_filters.h"
#include "temp_folder.h"
#include "wine_session.h"

namespace {

namespace fs = std::filesystem;

const wine::WineSetup kSetup = {WINE_EXECUTABLE, WINE_PREFIX_DIR,
                                WINDOWS_BUILD_DIR "/tests/wine/wine_launcher.exe"};
const std::string kPlayer = WINDOWS_BUILD_DIR "/bin/davoridud_eravav.exe";
const std::string kFakeLibraries = WINDOWS_BUILD_DIR "/tests/fakelib";

using fixture::WithoutStatusLines;
using wine::Console;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using e2e::Joined;

const std::string kQuit = e2e::QuitOutput();
const std::string kHelpEnd =
    "  Q / ESC : 終了\n------------------------------------------------------\n";

std::string StartUp(bool withSe) {
  e2e::StartupText text;
  text.seLine = withSe;
  return e2e::StartupOutput(text);
}

// The start-up output up to a failure's message: what the player printed
// before the failing step.
std::string StartUpBefore(const std::string& step) {
  const std::string all = e2e::StartupOutput();
  return all.substr(0, all.find(step));
}

std::vector<std::string> StartUpCallsUpTo(const std::string& lastCall) {
  std::vector<std::string> calls = e2e::StartupCalls();
  calls.resize(static_cast<size_t>(std::find(calls.begin(), calls.end(), lastCall) -
                                   calls.begin()) + 1);
  return calls;
}

// Each test gets a folder of its own holding the player, and the library
// when the test puts one there: the folder of the executable is where
// LoadLibraryW looks first.
class WinePlayer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path().string();
    fs::copy_file(kPlayer, dir_ + "/davoridud_eravav.exe");
  }
  void InstallLibrary(const std::string& variant) {
    fs::copy_file(kFakeLibraries + "/" + variant + "/ravozezuz.dll", dir_ + "/ravozezuz.dll");
  }

  std::unique_ptr<wine::WineSession> Start(const std::vector<std::string>& args,
                                           const std::string& script = "") {
    return std::make_unique<wine::WineSession>(
        kSetup, dir_, args,
        std::vector<std::string>{"RAVOZEZUZ_FAKE_LOG=" + wine::WindowsPath(LogPath()),
                                 "RAVOZEZUZ_FAKE_SCRIPT=" + script});
  }

  // Runs to the end without keys; returns the exit status.
  int Run(const std::vector<std::string>& args, const std::string& script = "") {
    return Start(args, script)->WaitForExit();
  }

  // Waits for the help block, types the keys one write each, as a terminal
  // sends them, and waits for the end.
  int RunWithKeys(const std::vector<std::string>& args, const std::vector<std::string>& keys,
                  const std::string& script = "") {
    auto session = Start(args, script);
    EXPECT_TRUE(session->WaitForOutput(Console(kHelpEnd)));
    for (const std::string& key : keys) {
      session->Type(key);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return session->WaitForExit();
  }

  std::string LogPath() const { return dir_ + "/calls.log"; }
  std::string Output() const { return ReadFile(dir_ + "/stdout.txt"); }
  std::vector<std::string> Calls() const {
    return fixture::WithoutStatusDrawings(Lines(ReadFile(LogPath())));
  }

  fixture::TempFolder folder_{"wine-e2e"};
  std::string dir_;
};

TEST_F(WinePlayer, WithoutArgumentsPrintsUsageAndNeverLoadsTheLibrary) {
  InstallLibrary("full");
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(Output(), Console("使い方: davoridud_eravav.exe <BGM.ogg> [SE.ogg]\n"
                              "例:     davoridud_eravav.exe bgm.ogg  se.ogg\n"));
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(WinePlayer, LibraryThatCannotBeLoadedIsReportedWithTheSystemErrorCode) {
  struct Case {
    const char* what;
    const char* libraryContent;  // null: no library file at all
    const char* code;
  } cases[] = {
      {"missing", nullptr, "126"},  // ERROR_MOD_NOT_FOUND
      {"not a library", "this is no DLL\n", "193"},  // ERROR_BAD_EXE_FORMAT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ + "/ravozezuz.dll");
    if (c.libraryContent) std::ofstream(dir_ + "/ravozezuz.dll") << c.libraryContent;
    EXPECT_EQ(Run({"bgm.ogg"}), 1);
    EXPECT_EQ(Output(),
              Console(std::string("[ERROR] LoadLibrary 失敗: ravozezuz.dll (error=") + c.code + ")\n"));
  }
}

TEST_F(WinePlayer, MissingExportStopsTheBindingBeforeAnyCall) {
  struct Case {
    const char* variant;
    const char* reported;
  } cases[] = {
      {"no_first", "Vorbis_InternalInit"},
      {"no_last", "VorbisSePool_GetActiveCount"},
      {"no_two", "VorbisPlayer_Play"},  // the first of the two in binding order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    fs::remove(dir_ + "/ravozezuz.dll");
    fs::remove(LogPath());
    InstallLibrary(c.variant);
    EXPECT_EQ(Run({"bgm.ogg", "se.ogg"}), 1);
    EXPECT_EQ(Output(), Console(std::string("[ERROR] GetProcAddress 失敗: ") + c.reported + "\n"));
    // Loaded, never called; unloaded only when the process ends.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"<load>", "<unload>"}));
  }
}

TEST_F(WinePlayer, StartUpFailuresUndoWhatWasDoneAndExitWithOne) {
  struct Case {
    const char* failing;
    std::string output;
    std::vector<std::string> calls;
  } cases[] = {
      {"Vorbis_InternalInit", StartUpBefore("[INFO] DLL"),
       Joined({StartUpCallsUpTo("Vorbis_InternalInit()"),
               {"Vorbis_GetLastError()", "<unload>"}})},
      {"VorbisPlayer_Create", StartUpBefore("[INFO] サンプルレート"),
       Joined({StartUpCallsUpTo("VorbisPlayer_Create()"),
               {"Vorbis_GetLastError()", "Vorbis_FinalizeAll()", "<unload>"}})},
      {"VorbisPlayer_LoadFile", StartUpBefore("[INFO] サンプルレート"),
       Joined({StartUpCallsUpTo("VorbisPlayer_LoadFile(p1, bgm.ogg)"),
               {"Vorbis_GetLastError()", "VorbisPlayer_Destroy(p1)", "Vorbis_FinalizeAll()",
                "<unload>"}})},
      {"VorbisPlayer_Play", StartUpBefore("[INFO] 再生開始"),
       Joined({e2e::StartupCalls(),
               {"Vorbis_GetLastError()", "VorbisPlayer_Destroy(p1)", "Vorbis_FinalizeAll()",
                "<unload>"}})},
  };
  InstallLibrary("full");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    fs::remove(LogPath());
    // The error text travels as UTF-8 (escaped here, as the environment is
    // read in the ANSI code page under Windows).
    EXPECT_EQ(Run({"bgm.ogg"}, std::string("fail=") + c.failing +
                                   ";error=\\xE5\\x88\\x9D\\xE6\\x9C\\x9F\\xE5\\x8C\\x96"
                                   "\\xE3\\x82\\xA8\\xE3\\x83\\xA9\\xE3\\x83\\xBC"),
              1);
    EXPECT_EQ(Output(), Console(c.output + "[ERROR] " + c.failing + " 失敗: 初期化エラー\n"));
    EXPECT_EQ(Calls(), c.calls);
  }
}

TEST_F(WinePlayer, EveryKeyReachesThePlayerAndQQuitsInShutdownOrder) {
  InstallLibrary("full");
  const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
  const int status =
      RunWithKeys({"bgm.ogg", "se.ogg"},
                  {up, up, down, down, right, left, " ", " ", "m", "M", "l", "L", "i", "O",
                   "p", "P", "p", "s", "x", "H", "\r", "\x1bOA", "q"},
                  "total_ms=3000");
  EXPECT_EQ(status, 0);
  e2e::StartupText text;
  text.seLine = true;
  text.totalLine = "[INFO] 総再生時間: 00:03.000  (8820000 サンプル)\n";
  EXPECT_EQ(WithoutStatusLines(Output()),
            Console(e2e::StartupOutput(text) +
                    "\n[KEY] 音量: 90%\n"
                    "\n[KEY] 音量: 100%\n"
                    "\n[KEY] 音量: 90%\n"
                    "\n[KEY] 音量: 79%\n"
                    "\n[KEY] 早送り -> 00:03.000\n"
                    "\n[KEY] 巻き戻し -> 00:00.000\n"
                    "\n[KEY] 一時停止\n"
                    "\n[KEY] 再開\n"
                    "\n[KEY] ミュート: ON\n"
                    "\n[KEY] ミュート: OFF\n"
                    "\n[KEY] ループ: ON\n"
                    "\n[KEY] ループ: OFF\n"
                    "\n[KEY] フェードイン 開始 (2秒)\n"
                    "\n[KEY] フェードアウト 開始 (2秒)\n"
                    "\n[KEY] パン: 中央 (0.0)\n"
                    "\n[KEY] パン: 右 (+1.0)\n"
                    "\n[KEY] パン: 左 (-1.0)\n"
                    "\n[KEY] SE 再生 (handle=1, 再生中=1)\n"
                    // x, H, Enter: nothing; ESC O A is Up again.
                    "\n[KEY] 音量: 90%\n" +
                    kQuit));
  EXPECT_EQ(Calls(),
            Joined({e2e::StartupCalls(),
                    {"VorbisPlayer_GetVolume(p1)", "VorbisPlayer_SetVolume(p1, 0.90000004)",
                     "VorbisPlayer_GetVolume(p1)", "VorbisPlayer_SetVolume(p1, 1)",
                     "VorbisPlayer_GetVolume(p1)", "VorbisPlayer_SetVolume(p1, 0.9)",
                     "VorbisPlayer_GetVolume(p1)", "VorbisPlayer_SetVolume(p1, 0.79999995)",
                     "VorbisPlayer_GetPositionMs(p1)", "VorbisPlayer_GetTotalMs(p1)",
                     "VorbisPlayer_SeekMs(p1, 3000)", "VorbisPlayer_GetPositionMs(p1)",
                     "VorbisPlayer_SeekMs(p1, 0)", "VorbisPlayer_IsPaused(p1)",
                     "VorbisPlayer_Pause(p1, 1)", "VorbisPlayer_IsPaused(p1)",
                     "VorbisPlayer_Pause(p1, 0)", "VorbisPlayer_IsMuted(p1)",
                     "VorbisPlayer_SetMute(p1, 1)", "VorbisPlayer_IsMuted(p1)",
                     "VorbisPlayer_SetMute(p1, 0)", "VorbisPlayer_SetLoop(p1, 1)",
                     "VorbisPlayer_SetLoop(p1, 0)", "VorbisPlayer_StartFadeIn(p1, 2000)",
                     "VorbisPlayer_StartFadeOut(p1, 2000)", "VorbisPlayer_SetPan(p1, 0)",
                     "VorbisPlayer_SetPan(p1, 1)", "VorbisPlayer_SetPan(p1, -1)",
                     "VorbisSePool_Play(se.ogg, 1)", "VorbisSePool_GetActiveCount()",
                     "VorbisPlayer_GetVolume(p1)", "VorbisPlayer_SetVolume(p1, 0.9)"},
                    e2e::ShutdownCalls()}));
}

TEST_F(WinePlayer, StatusLineIsDrawnInPlaceAndEscapeQuits) {
  InstallLibrary("full");
  // Reported values that show the C runtime's formatting and the float
  // arithmetic of this build: a volume just below 0.6 and a pan just left of
  // the centre.
  auto session = Start({"bgm.ogg"}, "position_ms=65432;volume=0.59999996;pan=-0.04");
  ASSERT_TRUE(session->WaitForOutput(Console(kHelpEnd)));
  session->Type("m");
  session->Type(" ");
  EXPECT_TRUE(session->WaitForOutput(
      Console("\r  [01:05.432 / 03:20.000]  音量:  59%  パン: -0.0  [MUTE][PAUSE]     ")));
  // A lone Escape is lost by Wine's console; two in one write arrive as one.
  session->Type("\x1b\x1b");
  EXPECT_EQ(session->WaitForExit(), 0);
  EXPECT_EQ(WithoutStatusLines(Output()),
            Console(StartUp(false) + "\n[KEY] ミュート: ON\n\n[KEY] 一時停止\n" + kQuit));
  const std::vector<std::string> calls = Calls();
  const std::vector<std::string> shutdown = e2e::ShutdownCalls();
  ASSERT_GE(calls.size(), shutdown.size());
  EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(shutdown.size()), calls.end()),
            shutdown);
}

TEST_F(WinePlayer, JapanesePathsTextsAndLargeCountsArriveWhole) {
  InstallLibrary("full");
  // "日本語 の曲.ogg" and "効果音.ogg" as UTF-8, escaped as the library logs
  // them; the space keeps the argument whole all the same.
  const std::string bgmLogged =
      "\\xE6\\x97\\xA5\\xE6\\x9C\\xAC\\xE8\\xAA\\x9E \\xE3\\x81\\xAE\\xE6\\x9B\\xB2.ogg";
  const std::string seLogged = "\\xE5\\x8A\\xB9\\xE6\\x9E\\x9C\\xE9\\x9F\\xB3.ogg";
  // The library's wide version text: "版二".
  // A sample count beyond 32 bits: long is 32 bits on Windows.
  const int status =
      RunWithKeys({"日本語 の曲.ogg", "効果音.ogg"}, {"S", "Q"},
                  "version=\\xE7\\x89\\x88\\xE4\\xBA\\x8C;active_count=3;total_samples=5000000000");
  EXPECT_EQ(status, 0);
  e2e::StartupText text;
  text.version = "版二";
  text.totalLine = "[INFO] 総再生時間: 03:20.000  (5000000000 サンプル)\n";
  text.seLine = true;
  EXPECT_EQ(WithoutStatusLines(Output()),
            Console(e2e::StartupOutput(text) + "\n[KEY] SE 再生 (handle=1, 再生中=3)\n" + kQuit));
  EXPECT_EQ(Calls(), Joined({e2e::StartupCalls(bgmLogged),
                             {"VorbisSePool_Play(" + seLogged + ", 1)",
                              "VorbisSePool_GetActiveCount()"},
                             e2e::ShutdownCalls()}));
}

TEST_F(WinePlayer, FailedSePoolOnlyWarnsAndSeKeysReportWhatHappened) {
  InstallLibrary("full");
  struct Case {
    std::vector<std::string> args;
    std::string seMessage;
  } cases[] = {
      // No SE path: S calls nothing.
      {{"bgm.ogg"}, "\n[KEY] SE ファイルが指定されていません\n"},
      // An empty second argument is an SE path all the same.
      {{"bgm.ogg", ""}, "\n[KEY] SE 再生 失敗: SE pool is not initialized\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    fs::remove(LogPath());
    EXPECT_EQ(RunWithKeys(c.args, {"s", "q"}, "fail=VorbisSePool_Init"), 0);
    e2e::StartupText text;
    text.pool = "[WARN] VorbisSePool_Init 失敗（SE 再生は無効）: VorbisSePool_Init failed\n";
    text.seLine = c.args.size() == 2;
    EXPECT_EQ(WithoutStatusLines(Output()), Console(e2e::StartupOutput(text) + c.seMessage + kQuit));
  }
}

}  // namespace
