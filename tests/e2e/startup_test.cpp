// Start-up and its failures: what the player prints, which library calls it
// makes (the undoing on each failure path) and its exit status.
#include <gtest/gtest.h>

#include "player_run.h"

namespace e2e {
namespace {

struct StartupCase {
  std::string name;
  PlayerRun run;
  // Compared as a whole, so a failure case also proves that nothing was printed after the error
  // line.
  std::string output;               // the whole output, status lines aside
  std::vector<std::string> calls;   // the whole log
  int status;
  // Must be true exactly for runs that start playback. If it were false there, no key would be
  // sent and the wait for the end would time out.
  bool quits = false;               // the run reaches the key loop; 'q' ends it
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

// What the log holds once every export has been found. The cases with a missing export expect just
// "<load>" and "<unload>", since the version is not asked for before binding is complete.
std::vector<std::string> Bound() {
  return {"<load>", "Vorbis_GetVersionString()", "Vorbis_GetBuildInfo()"};
}

// Given to the test library through the script and expected back in the player's message, which
// shows that the text really comes from Vorbis_GetLastError().
const std::string kErr = "scripted failure";

// The failure rows grow with the progress made, and so does the undoing they expect. If
// Vorbis_InternalInit fails, the library is just unloaded. If VorbisPlayer_Create fails,
// Vorbis_FinalizeAll() comes first. From VorbisPlayer_LoadFile on, the player object exists, so
// VorbisPlayer_Destroy(p1) precedes both. Vorbis_GetLastError() is expected before any of these
// steps.
std::vector<StartupCase> Cases() {
  const std::string usage =
      "使い方: davoridud_eravav.exe <BGM.ogg> [SE.ogg]\n"
      "例:     davoridud_eravav.exe bgm.ogg  se.ogg\n";
  const std::vector<std::string> init = {"Vorbis_InternalInit()", "VorbisSePool_Init(8)"};
  const std::vector<std::string> loaded = {
      "VorbisPlayer_Create()", "VorbisPlayer_LoadFile(p1, bgm.ogg)"};
  // Everything between loading and Play, including the start volume. PlayFails is the failure row
  // that gets this far.
  const std::vector<std::string> properties = {
      "VorbisPlayer_GetSampleRate(p1)", "VorbisPlayer_GetChannels(p1)",
      "VorbisPlayer_GetBitrate(p1)", "VorbisPlayer_GetTotalMs(p1)",
      "VorbisPlayer_GetTotalSamples(p1)", "VorbisPlayer_SetVolume(p1, 0.8)"};
  const std::string initLines =
      "[INFO] DLL 初期化完了\n[INFO] SE プール初期化完了 (8 ボイス)\n";
  const std::string propertyLines =
      "[INFO] サンプルレート: 44100 Hz  チャンネル: 2  ビットレート: 128000 bps\n"
      "[INFO] 総再生時間: 03:20.000  (8820000 サンプル)\n";
  // Begins with ";" because it is appended to a "fail=..." entry, and semicolons separate the
  // entries of a script.
  const std::string failScript = ";error=" + kErr;

  StartupText withSe;
  withSe.seLine = true;
  // A pool failure is a warning, not an error: the rest of the start-up text and exit status 0
  // stay as in a normal run.
  StartupText poolFailed;
  poolFailed.pool = "[WARN] VorbisSePool_Init 失敗（SE 再生は無効）: " + kErr + "\n";
  StartupText wideSamples;
  // 6000000 ms is 100 minutes, and minutes are not carried into hours. The sample count is 2 to
  // the power of 33, so it would come out wrong if it passed through a 32-bit integer.
  wideSamples.totalLine = "[INFO] 総再生時間: 100:00.000  (8589934592 サンプル)\n";
  StartupText negativeTotal;
  // The two values are treated differently: a negative time is shown as zero, while a sample count
  // of -1 is printed as it is.
  negativeTotal.totalLine = "[INFO] 総再生時間: 00:00.000  (-1 サンプル)\n";

  return {
      {"NoArgumentPrintsUsage", {.args = {}}, usage, {}, 1},
      {"LibraryMissing", {.library = kNoLibrary},
       "[ERROR] LoadLibrary 失敗: ravozezuz.dll (error=2)\n", {}, 1},
      {"FileIsNotALibrary", {.library = kNotALibrary},
       "[ERROR] LoadLibrary 失敗: ravozezuz.dll (error=8)\n", {}, 1},
      {"FirstExportMissing", {.library = "no_first"},
       "[ERROR] GetProcAddress 失敗: Vorbis_InternalInit\n", {"<load>", "<unload>"}, 1},
      {"LastExportMissing", {.library = "no_last"},
       "[ERROR] GetProcAddress 失敗: VorbisSePool_GetActiveCount\n", {"<load>", "<unload>"}, 1},
      {"TwoExportsMissingNamesTheFirst", {.library = "no_two"},
       "[ERROR] GetProcAddress 失敗: VorbisPlayer_Play\n", {"<load>", "<unload>"}, 1},
      {"InternalInitFails", {.script = "fail=Vorbis_InternalInit" + failScript},
       BindingOutput() + "[ERROR] Vorbis_InternalInit 失敗: " + kErr + "\n",
       Joined({Bound(), {"Vorbis_InternalInit()", "Vorbis_GetLastError()", "<unload>"}}), 1},
      {"CreateFails", {.script = "fail=VorbisPlayer_Create" + failScript},
       BindingOutput() + initLines + "[ERROR] VorbisPlayer_Create 失敗: " + kErr + "\n",
       Joined({Bound(), init,
               {"VorbisPlayer_Create()", "Vorbis_GetLastError()", "Vorbis_FinalizeAll()",
                "<unload>"}}),
       1},
      {"LoadFileFails", {.script = "fail=VorbisPlayer_LoadFile" + failScript},
       BindingOutput() + initLines + "[ERROR] VorbisPlayer_LoadFile 失敗: " + kErr + "\n",
       Joined({Bound(), init, loaded,
               {"Vorbis_GetLastError()", "VorbisPlayer_Destroy(p1)", "Vorbis_FinalizeAll()",
                "<unload>"}}),
       1},
      {"PlayFails", {.script = "fail=VorbisPlayer_Play" + failScript},
       BindingOutput() + initLines + propertyLines + "[ERROR] VorbisPlayer_Play 失敗: " + kErr +
           "\n",
       Joined({Bound(), init, loaded, properties,
               {"VorbisPlayer_Play(p1)", "Vorbis_GetLastError()", "VorbisPlayer_Destroy(p1)",
                "Vorbis_FinalizeAll()", "<unload>"}}),
       1},
      {"LibraryTextsWithControlCharactersShowEscaped",
       {.script = "fail=VorbisPlayer_LoadFile;version=v1\\x1b]0\\x3bx\\x07;"
                  "build=\\xc2\\x9b2J\\x7f;error=bad\\x1b[2J\\x0aname"},
       BindingOutput({.version = "v1\\x1B]0;x\\x07", .build = "\\u009B2J\\x7F"}) + initLines +
           "[ERROR] VorbisPlayer_LoadFile 失敗: bad\\x1B[2J\\x0Aname\n",
       Joined({Bound(), init, loaded,
               {"Vorbis_GetLastError()", "VorbisPlayer_Destroy(p1)", "Vorbis_FinalizeAll()",
                "<unload>"}}),
       1},
      {"OneArgumentHelpHasNoSeLine", {}, StartupOutput() + QuitOutput(),
       Joined({StartupCalls(), ShutdownCalls()}), 0, true},
      {"TwoArgumentsHelpHasSeLine", {.args = {"bgm.ogg", "se.ogg"}},
       StartupOutput(withSe) + QuitOutput(), Joined({StartupCalls(), ShutdownCalls()}), 0, true},
      {"EmptySecondArgumentCountsAsSePath", {.args = {"bgm.ogg", ""}},
       StartupOutput(withSe) + QuitOutput(), Joined({StartupCalls(), ShutdownCalls()}), 0, true},
      {"ArgumentsAfterTheSecondIgnored", {.args = {"bgm.ogg", "se.ogg", "extra"}},
       StartupOutput(withSe) + QuitOutput(), Joined({StartupCalls(), ShutdownCalls()}), 0, true},
      {"SePoolFailureOnlyWarns", {.script = "fail=VorbisSePool_Init" + failScript},
       StartupOutput(poolFailed) + QuitOutput(),
       [] {
         auto calls = StartupCalls();
         // Index 5 is the place right after VorbisSePool_Init(8), so the error is fetched before
         // VorbisPlayer_Create() can replace it. The rest of the start-up and the shutdown are the
         // same as without the failure.
         calls.insert(calls.begin() + 5, "Vorbis_GetLastError()");
         return Joined({calls, ShutdownCalls()});
       }(),
       0, true},
      {"WideSampleCountAndLongTotal",
       {.script = "total_ms=6000000;total_samples=8589934592"},
       StartupOutput(wideSamples) + QuitOutput(), Joined({StartupCalls(), ShutdownCalls()}), 0,
       true},
      {"NegativeTotalShownAsZero", {.script = "total_ms=-1;total_samples=-1"},
       StartupOutput(negativeTotal) + QuitOutput(), Joined({StartupCalls(), ShutdownCalls()}), 0,
       true},
  };
}

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

// Checks one start-up from launch to exit. The terminal is examined after the player has ended,
// through the side that the session still holds open.
TEST_P(StartupTest, OutputCallsAndStatus) {
  const StartupCase& c = GetParam();
  PlayerSession player(c.run);
  std::vector<std::string> keys;
  // With an empty list Run() skips the wait for raw mode, which a run that fails during start-up
  // does not reach.
  if (c.quits) keys.push_back("q");
  const auto status = player.Run(keys);
  ASSERT_TRUE(status.has_value()) << player.error();
  // Error texts are compared through the terminal as well, so standard output and standard error
  // count as one stream here.
  EXPECT_EQ(player.Transcript(), OnTerminal(c.output));
  EXPECT_EQ(player.Calls(), c.calls);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, c.status);
  // Start-up never leaves the terminal changed.
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  // Echo and line input must both be on again, which also covers the runs that entered the key
  // loop and left it with q.
  EXPECT_TRUE(IsCooked(*mode));
}

// The names appear in test filters, so renaming a case changes how it is selected.
INSTANTIATE_TEST_SUITE_P(Player, StartupTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
