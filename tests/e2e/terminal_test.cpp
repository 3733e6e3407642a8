// The terminal around the player: raw mode while it reads keys, the saved
// mode back on every way out, Ctrl+Z and resume, and keys from a pipe.
#include <gtest/gtest.h>

#include <csignal>

#include "player_run.h"

namespace e2e {
namespace {

struct WayOut {
  std::string name;
  std::string typed;  // sent as keys; empty: send the signal instead
  int sig;            // the signal sent or expected; 0: a normal exit
};

void PrintTo(const WayOut& c, std::ostream* os) { *os << c.name; }

class TerminalRestoredTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(TerminalRestoredTest, AfterWayOut) {
  const WayOut& way = GetParam();
  PlayerSession player({});
  ASSERT_TRUE(player.Start()) << player.error();
  ASSERT_TRUE(player.WaitUntilReading()) << player.pty().output();
  const auto raw = player.pty().TerminalMode();
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->c_lflag & ISIG) << "signal keys kept";
  EXPECT_TRUE(raw->c_oflag & OPOST) << "output processing kept";

  if (way.typed.empty()) {
    ASSERT_TRUE(player.pty().Signal(way.sig));
  } else {
    player.Type({way.typed});
  }
  const auto status = player.Finish();
  ASSERT_TRUE(status.has_value()) << player.pty().output();
  if (way.sig == 0) {
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
  } else {
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->signal, way.sig) << "ends by the signal itself";
    EXPECT_EQ(player.Calls(), StartupCalls()) << "killed: no shutdown calls";
  }
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(IsCooked(*mode));
}

INSTANTIATE_TEST_SUITE_P(Player, TerminalRestoredTest,
                         ::testing::Values(WayOut{"Quit", "q", 0},
                                           WayOut{"CtrlC", "\x03", SIGINT},
                                           WayOut{"CtrlBackslash", "\x1c", SIGQUIT},
                                           WayOut{"Sigterm", "", SIGTERM},
                                           WayOut{"Sighup", "", SIGHUP},
                                           WayOut{"Sigalrm", "", SIGALRM},
                                           WayOut{"Sigusr1", "", SIGUSR1},
                                           WayOut{"Sigabrt", "", SIGABRT}),
                         [](const auto& info) { return info.param.name; });

TEST(Terminal, CtrlZRestoresAndResumeGoesRawAgain) {
  PlayerSession player({});
  ASSERT_TRUE(player.Start()) << player.error();
  ASSERT_TRUE(player.WaitUntilReading()) << player.pty().output();

  player.Type({"\x1a"});
  ASSERT_TRUE(player.pty().WaitForMode(IsCooked)) << "mode restored before stopping";
  for (int i = 0; i < 200 && !player.pty().Stopped(); ++i) player.pty().Drain(10);
  EXPECT_TRUE(player.pty().Stopped());

  ASSERT_TRUE(player.pty().Signal(SIGCONT));
  ASSERT_TRUE(player.pty().WaitForMode(IsRaw)) << "raw mode again after resume";
  player.Type({"m", "q"});
  const auto status = player.Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(player.Calls(),
            Joined({StartupCalls(), {"VorbisPlayer_SetMute(p1, 1)"}, ShutdownCalls()}));
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(IsCooked(*mode));
}

// A job in the background has no say over the terminal: a signal must end
// it there, not stop it again on the way out (SIGTTOU).
TEST(Terminal, SigtermEndsABackgroundJob) {
  PlayerSession player(
      {.shellCommand =
           "set -m; ./davoridud_eravav bgm.ogg & "
           // It stops itself when it tries to take the terminal.
           "until grep -q '^State:.*T' /proc/$!/status; do sleep 0.05; done; "
           "kill -TERM $!; kill -CONT $!; "
           "while kill -0 $! 2>/dev/null && ! grep -q '^State:.*T' /proc/$!/status; do "
           "sleep 0.05; done; "
           "if kill -0 $! 2>/dev/null; then echo '[stopped]'; kill -KILL $!; "
           "else echo '[ended]'; fi"});
  ASSERT_TRUE(player.Run({}).has_value()) << player.error();
  EXPECT_NE(player.pty().output().find("[ended]"), std::string::npos) << player.pty().output();
  EXPECT_EQ(player.Calls(), StartupCalls()) << "killed: no shutdown calls";
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(IsCooked(*mode));
}

// Output into a reader that leaves early: the next write fails and the
// player ends as killed by SIGPIPE, with the terminal (still its input) back
// as it was, also when SIGPIPE was ignored and the write fails with EPIPE.
struct ClosedOutput {
  std::string name;
  std::string before;  // shell commands before the player starts
};

void PrintTo(const ClosedOutput& c, std::ostream* os) { *os << c.name; }

class ClosedOutputTest : public ::testing::TestWithParam<ClosedOutput> {};

TEST_P(ClosedOutputTest, EndsByTheSignalWithTheTerminalRestored) {
  // The reader closes the pipe half a second after its 200 bytes, while the
  // player reads keys; the player's exit status comes to the terminal.
  PlayerSession player({.shellCommand = GetParam().before +
                                        "{ ./davoridud_eravav bgm.ogg; echo \"[player $?]\" >&2; } | "
                                        "{ head -c 200 >/dev/null; sleep 0.5; }"});
  ASSERT_TRUE(player.Start()) << player.error();
  ASSERT_TRUE(player.WaitUntilReading()) << player.pty().output();
  const auto status = player.Finish();
  ASSERT_TRUE(status.has_value()) << "still running; output:\n" << player.pty().output();
  EXPECT_NE(player.pty().output().find("[player " + std::to_string(128 + SIGPIPE) + "]"),
            std::string::npos)
      << player.pty().output();
  EXPECT_EQ(player.Calls(), StartupCalls()) << "killed: no shutdown calls";
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(IsCooked(*mode));
}

INSTANTIATE_TEST_SUITE_P(Player, ClosedOutputTest,
                         ::testing::Values(ClosedOutput{"Sigpipe", ""},
                                           ClosedOutput{"SigpipeIgnored", "trap '' PIPE; "}),
                         [](const auto& info) { return info.param.name; });

TEST(Terminal, KeysFromAPipeWithoutRawMode) {
  PlayerSession player({.shellCommand = "printf 'm q' | ./davoridud_eravav bgm.ogg"});
  const auto status = player.Run({});
  ASSERT_TRUE(status.has_value()) << player.error();
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(player.Transcript(), OnTerminal(StartupOutput() + "\n[KEY] ミュート: ON\n" +
                                            "\n[KEY] 一時停止\n" + QuitOutput()));
  const auto mode = player.pty().TerminalMode();
  ASSERT_TRUE(mode.has_value());
  EXPECT_TRUE(IsCooked(*mode)) << "a terminal that is not the input stays untouched";
}

TEST(Terminal, EndOfPipedInputKeepsTheLoopRunning) {
  PlayerSession player({.shellCommand = "printf 'm' | exec ./davoridud_eravav bgm.ogg"});
  ASSERT_TRUE(player.Start()) << player.error();
  ASSERT_TRUE(player.pty().WaitFor("[KEY] ミュート: ON\r\n"));
  // Status lines keep coming after the input ended.
  ASSERT_TRUE(player.pty().WaitFor("\r  ["));
  ASSERT_TRUE(player.pty().WaitFor("\r  ["));
  ASSERT_TRUE(player.pty().Signal(SIGTERM));
  const auto status = player.Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGTERM);
}

}  // namespace
}  // namespace e2e
