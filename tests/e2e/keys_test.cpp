// Keys as a terminal sends them: each command's echo and library calls, the
// quit keys, and keys and escape sequences that must do nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "player_run.h"

namespace e2e {
namespace {

// Cursor keys as terminals send them (normal and application mode).
const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";
const std::string kUpSs3 = "\x1bOA", kDownSs3 = "\x1bOB", kRightSs3 = "\x1bOC",
                  kLeftSs3 = "\x1bOD";

// One row of the table: KeyTest starts a player with run, types writes and then quit, and compares
// the whole transcript and call list. Cases() fills the fields by position, and writes, calls and
// quit share a type, so swapping two of those here would still compile and test the wrong thing.
struct KeyCase {
  std::string name;
  PlayerRun run;
  // How the bytes are divided is part of the case: Type() pauses between entries, so an Esc and a
  // "[C" in two entries reach the player in two pieces, while one entry can carry several keys.
  std::vector<std::string> writes;       // typed, one write each
  std::string echoes;                    // between the help block and the quit
  std::vector<std::string> calls;        // between Play and the shutdown, queries aside
  std::vector<std::string> quit = {"q"};
  // Changed by rows whose script alters the start-up text, such as a total of 00:00.000 with
  // total_ms=0.
  StartupText startup;                   // seLine follows run.args
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure; without it
// the case would be shown as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string VolumeEcho(int percent) {
  return "\n[KEY] 音量: " + std::to_string(percent) + "%\n";
}
// Takes the number as text because the log shows the float's own digits: 0.8f plus 0.1f comes out
// as 0.90000004, and 1 less two such steps as 0.79999995.
std::string SetVolume(const std::string& v) { return "VorbisPlayer_SetVolume(p1, " + v + ")"; }
std::string Seek(int64_t ms) { return "VorbisPlayer_SeekMs(p1, " + std::to_string(ms) + ")"; }
// t is the target after clamping, the same place that Seek() gives in milliseconds: 00:04.995 goes
// with Seek(4995).
std::string Forward(const std::string& t) { return "\n[KEY] 早送り -> " + t + "\n"; }
std::string Back(const std::string& t) { return "\n[KEY] 巻き戻し -> " + t + "\n"; }

const std::string kMuteOn = "\n[KEY] ミュート: ON\n";
const std::string kMuteOnCall = "VorbisPlayer_SetMute(p1, 1)";
const std::string kFadeIn = "\n[KEY] フェードイン 開始 (2秒)\n";
const std::string kFadeOut = "\n[KEY] フェードアウト 開始 (2秒)\n";
const std::string kNoSe = "\n[KEY] SE ファイルが指定されていません\n";

// The seek rows step 5000 ms and clamp to 0 and the total: from 197500 the sum 202500 becomes
// 200000; from -5 a step forward gives 4995, and the step back from there, -5, becomes 0. The
// volume rows step 0.1 from what the library reports, so 1.5 goes down to 1.4 without being pulled
// to 1 first. Rows with no writes test the quit key alone.
std::vector<KeyCase> Cases() {
  // The second argument is the SE path. Its presence counts, not its content: the row with an
  // empty path still expects a Play call, whereas with no such argument S calls nothing.
  const PlayerRun withSe{.args = {"bgm.ogg", "se.ogg"}};
  return {
      {"VolumeUpClampsAtOne", {}, {Repeat(kUp, 3)},
       VolumeEcho(90) + VolumeEcho(100) + VolumeEcho(100),
       {SetVolume("0.90000004"), SetVolume("1"), SetVolume("1")}},
      {"VolumeDownClampsAtZero", {}, {Repeat(kDownSs3, 9)},
       VolumeEcho(70) + VolumeEcho(59) + VolumeEcho(49) + VolumeEcho(39) + VolumeEcho(29) +
           VolumeEcho(19) + VolumeEcho(9) + VolumeEcho(0) + VolumeEcho(0),
       {SetVolume("0.7"), SetVolume("0.59999996"), SetVolume("0.49999997"),
        SetVolume("0.39999998"), SetVolume("0.29999998"), SetVolume("0.19999999"),
        SetVolume("0.09999999"), SetVolume("0"), SetVolume("0")}},
      {"VolumeUpUpDownDown", {}, {kUp + kUpSs3 + kDown + kDownSs3},
       VolumeEcho(90) + VolumeEcho(100) + VolumeEcho(90) + VolumeEcho(79),
       {SetVolume("0.90000004"), SetVolume("1"), SetVolume("0.9"), SetVolume("0.79999995")}},
      {"ReportedVolumeAboveOneStepsDownFromIt", {.script = "volume=1.5"}, {kDown},
       VolumeEcho(140), {SetVolume("1.4")}},
      {"ReportedNegativeVolumeStepsUpFromIt", {.script = "volume=-0.5"}, {kUp}, VolumeEcho(-40),
       {SetVolume("-0.4")}},
      {"SeekForwardAndBack", {}, {kRight + kRight + kLeft},
       Forward("00:05.000") + Forward("00:10.000") + Back("00:05.000"),
       {Seek(5000), Seek(10000), Seek(5000)}},
      {"SeekKeysInApplicationMode", {}, {kRightSs3 + kLeftSs3},
       Forward("00:05.000") + Back("00:00.000"), {Seek(5000), Seek(0)}},
      {"SeekForwardInLastFiveSecondsGoesToTotal", {.script = "position_ms=197500"}, {kRight},
       Forward("03:20.000"), {Seek(200000)}},
      {"SeekForwardWithTotalZero", {.script = "total_ms=0"}, {kRight}, Forward("00:00.000"),
       {Seek(0)}, {"q"}, {.totalLine = "[INFO] 総再生時間: 00:00.000  (8820000 サンプル)\n"}},
      {"SeekBackInFirstFiveSecondsGoesToZero", {.script = "position_ms=3000"}, {kLeft},
       Back("00:00.000"), {Seek(0)}},
      {"SeekFromNegativePosition", {.script = "position_ms=-5"}, {kRight + kLeft},
       Forward("00:04.995") + Back("00:00.000"), {Seek(4995), Seek(0)}},
      {"PanCycleStartsAtCentre", {}, {"pPpP"},
       "\n[KEY] パン: 中央 (0.0)\n\n[KEY] パン: 右 (+1.0)\n\n[KEY] パン: 左 (-1.0)\n"
       "\n[KEY] パン: 中央 (0.0)\n",
       {"VorbisPlayer_SetPan(p1, 0)", "VorbisPlayer_SetPan(p1, 1)", "VorbisPlayer_SetPan(p1, -1)",
        "VorbisPlayer_SetPan(p1, 0)"}},
      {"LoopToggle", {}, {"lL"}, "\n[KEY] ループ: ON\n\n[KEY] ループ: OFF\n",
       {"VorbisPlayer_SetLoop(p1, 1)", "VorbisPlayer_SetLoop(p1, 0)"}},
      {"MuteToggle", {}, {"mM"}, kMuteOn + "\n[KEY] ミュート: OFF\n",
       {kMuteOnCall, "VorbisPlayer_SetMute(p1, 0)"}},
      {"PauseAndResume", {}, {"  "}, "\n[KEY] 一時停止\n\n[KEY] 再開\n",
       {"VorbisPlayer_Pause(p1, 1)", "VorbisPlayer_Pause(p1, 0)"}},
      {"FadeInAndOut", {}, {"iIoO"}, kFadeIn + kFadeIn + kFadeOut + kFadeOut,
       {"VorbisPlayer_StartFadeIn(p1, 2000)", "VorbisPlayer_StartFadeIn(p1, 2000)",
        "VorbisPlayer_StartFadeOut(p1, 2000)", "VorbisPlayer_StartFadeOut(p1, 2000)"}},
      {"SeWithoutPathCallsNothing", {}, {"sS"}, kNoSe + kNoSe, {}},
      {"SePlaysThroughThePool", withSe, {"sS"},
       "\n[KEY] SE 再生 (handle=1, 再生中=1)\n\n[KEY] SE 再生 (handle=2, 再生中=2)\n",
       {"VorbisSePool_Play(se.ogg, 1)", "VorbisSePool_Play(se.ogg, 1)"}},
      {"SeWithEmptyPathHandsItOver", {.args = {"bgm.ogg", ""}}, {"s"},
       "\n[KEY] SE 再生 (handle=1, 再生中=1)\n", {"VorbisSePool_Play(, 1)"}},
      {"SePlayFailureShowsEscapedError",
       {.args = {"bgm.ogg", "se.ogg"}, .script = "fail=VorbisSePool_Play;error=no\\x0avoice"},
       {"s"}, "\n[KEY] SE 再生 失敗: no\\x0Avoice\n",
       {"VorbisSePool_Play(se.ogg, 1)", "Vorbis_GetLastError()"}},
      {"CommandResultsAreIgnored",
       {.script = "fail=VorbisPlayer_SetVolume,VorbisPlayer_SeekMs,VorbisPlayer_Pause,"
                  "VorbisPlayer_SetMute,VorbisPlayer_SetLoop,VorbisPlayer_StartFadeIn,"
                  "VorbisPlayer_StartFadeOut,VorbisPlayer_SetPan"},
       {kUp + kRight + " mlioP"},
       // The start volume was not taken either: the library's own 1.0 stays.
       VolumeEcho(100) + Forward("00:05.000") + "\n[KEY] 一時停止\n" + kMuteOn +
           "\n[KEY] ループ: ON\n" + kFadeIn + kFadeOut + "\n[KEY] パン: 中央 (0.0)\n",
       {SetVolume("1"), Seek(5000), "VorbisPlayer_Pause(p1, 1)", kMuteOnCall,
        "VorbisPlayer_SetLoop(p1, 1)", "VorbisPlayer_StartFadeIn(p1, 2000)",
        "VorbisPlayer_StartFadeOut(p1, 2000)", "VorbisPlayer_SetPan(p1, 0)"}},
      {"UpperCaseQQuits", {}, {}, "", {}, {"Q"}},
      {"EscQuits", {}, {}, "", {}, {"\x1b"}},
      // A key taken for Esc would quit before the M that follows.
      {"UnknownKeysAndEnterDropped", {}, {"aHKzZ\r\n\t1\x7f\x11\x13\x11", "m"}, kMuteOn,
       {kMuteOnCall}},
      {"EscapeSequencesDropped", {},
       {"\x1bOP", "\x1b[3~", "\x1b[H", "\x1b[1~", "\x1b[5~", "\x1b[15~", "\x1b[[A", "\x1b[1;5A",
        "\x1bq", "m"},
       kMuteOn, {kMuteOnCall}},
      {"EscapeSequencesInOneReadDropped", {}, {"\x1bOP\x1b[3~\x1b[H\x1b[15~\x1bOQm"}, kMuteOn,
       {kMuteOnCall}},
      {"SequenceSplitAfterEsc", {}, {"\x1b", "[C"}, Forward("00:05.000"), {Seek(5000)}},
      {"SequenceSplitInside", {}, {"\x1bO", "A"}, VolumeEcho(90), {SetVolume("0.90000004")}},
  };
}

// Holds no state of its own; the test body makes the session, so each case has a fresh player
// process, folder and call log.
class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, EchoesAndCalls) {
  const KeyCase& c = GetParam();
  PlayerSession player(c.run);
  // The quit key comes in a read of its own, after the others.
  std::vector<std::string> writes = c.writes;
  // Rows without writes still have the quit key to send, so Run() waits for the player to read
  // keys before it types.
  writes.insert(writes.end(), c.quit.begin(), c.quit.end());
  const auto status = player.Run(writes);
  // Ends the test when the player did not start or did not quit, since status is dereferenced
  // below and must hold a value.
  ASSERT_TRUE(status.has_value()) << player.error();

  StartupText startup = c.startup;
  // Worked out from the arguments, so a row need not state it: "bgm.ogg" with an empty second
  // argument counts two and expects the SE line as well.
  startup.seLine = c.run.args.size() > 1;
  EXPECT_EQ(player.Transcript(), OnTerminal(StartupOutput(startup) + c.echoes + QuitOutput()));
  // The lists must match in full and in order, so a key meant to do nothing fails its case if it
  // makes a call that Calls() does not drop as a status query.
  EXPECT_EQ(player.Calls(), Joined({StartupCalls(), c.calls, ShutdownCalls()}));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// The case name becomes the end of the test's name, as in
// Player/KeyTest.EchoesAndCalls/LoopToggle. GoogleTest needs these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Player, KeyTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A failed pool start costs only a warning: playback begins, S still goes to the library, and its
// refusal is fetched with Vorbis_GetLastError and shown.
TEST(KeyLoop, SeAfterFailedPoolStartStillTriesToPlay) {
  PlayerSession player({.args = {"bgm.ogg", "se.ogg"}, .script = "fail=VorbisSePool_Init"});
  ASSERT_TRUE(player.Run({"s", "q"}).has_value()) << player.error();
  StartupText startup;
  startup.seLine = true;
  startup.pool = "[WARN] VorbisSePool_Init 失敗（SE 再生は無効）: VorbisSePool_Init failed\n";
  EXPECT_EQ(player.Transcript(),
            OnTerminal(StartupOutput(startup) +
                       "\n[KEY] SE 再生 失敗: SE pool is not initialized\n" + QuitOutput()));
  const auto calls = player.Calls();
  const std::vector<std::string> se = {"VorbisSePool_Play(se.ogg, 1)", "Vorbis_GetLastError()"};
  // Looks for the two calls side by side instead of comparing the whole log, so the start-up and
  // quit calls of a run with a failed pool are not pinned here.
  EXPECT_NE(std::search(calls.begin(), calls.end(), se.begin(), se.end()), calls.end());
}

// Ctrl+S is no key of the table: it must not stop the terminal's output, or
// the next status line would hold the loop in its write, deaf to every key.
TEST(KeyLoop, CtrlSStopsNothing) {
  PlayerSession player({});
  // The steps of Run() are made one by one because its 20 ms pause between writes is too short for
  // a status drawing to be sure to fall between the keys.
  ASSERT_TRUE(player.Start()) << player.error();
  // A Ctrl+S typed earlier could meet the terminal's old mode, in which the terminal itself would
  // act on it.
  ASSERT_TRUE(player.WaitUntilReading()) << player.pty().output();
  player.Type({"\x13"});
  player.pty().Drain(600);  // past two status drawings
  // The loop counts as alive only if M is echoed and Q ends the player.
  player.Type({"m", "q"});
  const auto status = player.Finish(2000);
  ASSERT_TRUE(status.has_value()) << "held by Ctrl+S; output:\n" << player.pty().output();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(player.Transcript(), OnTerminal(StartupOutput() + kMuteOn + QuitOutput()));
  EXPECT_EQ(player.Calls(), Joined({StartupCalls(), {kMuteOnCall}, ShutdownCalls()}));
  // Read once the player has ended, so it shows the mode the player left behind.
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(mode->c_iflag & IXON) << "flow control back after the player";
}

// Matches the raw terminal output, since Transcript() takes the status lines out. The reported
// volume 0.59999996 shows as 59%, cut like the echoes.
TEST(KeyLoop, StatusLineShowsStateInPlace) {
  PlayerSession player({.script = "volume=0.59999996;pan=-1"});
  ASSERT_TRUE(player.Start()) << player.error();
  ASSERT_TRUE(player.WaitUntilReading()) << player.pty().output();
  // The line is redrawn over itself after a carriage return, so its trailing blanks are matched
  // too: without them a shorter line would leave the end of a longer one on the screen.
  EXPECT_TRUE(player.pty().WaitFor(
      "\r  [00:00.000 / 03:20.000]  音量:  59%  パン: -1.0                   "))
      << player.pty().output();
  // Mute and pause go in one write; the wait below is met only by a drawing that has both flags.
  player.Type({"m "});
  EXPECT_TRUE(player.pty().WaitFor("\r  [00:00.000 / 03:20.000]  音量:  59%  パン: -1.0  "
                                   "[MUTE][PAUSE]     "))
      << player.pty().output();
  player.Type({"q"});
  ASSERT_TRUE(player.Finish().has_value());
}

}  // namespace
}  // namespace e2e
