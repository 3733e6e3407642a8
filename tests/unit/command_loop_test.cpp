/*
 * Runs the command loop against the fake library on a scripted clock and keyboard, and checks the
 * echoed text, the library calls and the redraw times. Tests queue key codes at given times,
 * ending with 'q' to leave the loop, and then read what the fake and the scripted platform
 * recorded. The volume step functions are also tested alone, without the loop. InstallFakeLibrary
 * has to come before any fake state or keys are set, as it starts both afresh.
 */
#include "player/command_loop.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "fake_library.h"
#include "platform/scripted/scripted_platform.h"
#include "player/status_line.h"

namespace {

// Percent echoed for each press, starting from what the player reports and
// with the player keeping every volume exactly as set.
std::vector<int> EchoedPercents(float start, const std::string& presses) {
  std::vector<int> percents;
  float volume = start;
  for (char press : presses) {
    // The unrounded volume is carried from press to press, so float error builds up as it would in
    // a player.
    volume = press == 'u' ? VolumeAfterUp(volume) : VolumeAfterDown(volume);
    percents.push_back(VolumePercent(volume));
  }
  return percents;
}

TEST(VolumeKeys, StepSequences) {
  EXPECT_EQ(EchoedPercents(0.8f, "uuuu"), (std::vector<int>{90, 100, 100, 100}));
  // 59 and not 60: two float steps of 0.1 down from 0.8 land just under 0.6, and the percentage
  // drops the fraction. For the same reason two steps up and two down end at 79.
  EXPECT_EQ(EchoedPercents(0.8f, "dddddddddd"),
            (std::vector<int>{70, 59, 49, 39, 29, 19, 9, 0, 0, 0}));
  EXPECT_EQ(EchoedPercents(0.8f, "uudd"), (std::vector<int>{90, 100, 90, 79}));
}

TEST(VolumeKeys, EachDirectionClampsOnlyAtItsOwnBound) {
  // Going down does not pull a volume above 1 back to 1, and going up does not lift a negative one
  // to 0; each step moves by 0.1 as usual.
  EXPECT_FLOAT_EQ(VolumeAfterDown(1.5f), 1.4f);
  EXPECT_EQ(VolumePercent(VolumeAfterDown(1.5f)), 140);
  EXPECT_FLOAT_EQ(VolumeAfterUp(-0.5f), -0.4f);
  EXPECT_EQ(VolumePercent(VolumeAfterUp(-0.5f)), -40);
}

TEST(VolumeKeys, CursorKeyReachesPlayerAndEcho) {
  InstallFakeLibrary();
  Fake().volume = 0.8f;
  // Cursor down twice, once with each prefix code, 224 and 0; both must act the same.
  scripted::QueueKeys(0, {224, 80, 0, 80, 'q'});
  LoopState state;
  RunCommandLoop(FakeApi(), FakePlayer(), std::nullopt, state);
  EXPECT_NE(scripted::Output().find("\n[KEY] 音量: 70%\n\n[KEY] 音量: 59%\n\n[KEY] 終了\n"),
            std::string::npos)
      << scripted::Output();
  EXPECT_FLOAT_EQ(Fake().volume, 0.8f - 0.1f - 0.1f);
}

// Which calls each command makes, in which order: a query read once, before
// the call it feeds. The status line stays out (the clock never reaches 200).
TEST(CommandLoop, EachCommandsCallsInOrder) {
  using Calls = std::vector<std::string>;
  // One row per command: the codes typed, whether a sound effect path is given, the handle the
  // fake returns for it (-1 is a failure) and the exact calls expected. In the last row 'H' and
  // 'K' equal the cursor codes 72 and 75, but without a prefix they must do nothing.
  const struct {
    const char* name;
    std::vector<int> codes;
    bool sePath;
    int32_t seHandle;
    Calls calls;
  } rows[] = {
      {"up", {224, 72}, false, 0, {"VorbisPlayer_GetVolume", "VorbisPlayer_SetVolume"}},
      {"down", {0, 80}, false, 0, {"VorbisPlayer_GetVolume", "VorbisPlayer_SetVolume"}},
      {"back", {224, 75}, false, 0, {"VorbisPlayer_GetPositionMs", "VorbisPlayer_SeekMs"}},
      {"forward",
       {224, 77},
       false,
       0,
       {"VorbisPlayer_GetPositionMs", "VorbisPlayer_GetTotalMs", "VorbisPlayer_SeekMs"}},
      {"pause", {' '}, false, 0, {"VorbisPlayer_IsPaused", "VorbisPlayer_Pause"}},
      {"mute", {'m'}, false, 0, {"VorbisPlayer_IsMuted", "VorbisPlayer_SetMute"}},
      {"loop", {'l'}, false, 0, {"VorbisPlayer_SetLoop"}},
      {"fade in", {'i'}, false, 0, {"VorbisPlayer_StartFadeIn"}},
      {"fade out", {'o'}, false, 0, {"VorbisPlayer_StartFadeOut"}},
      {"pan", {'p'}, false, 0, {"VorbisPlayer_SetPan"}},
      {"se", {'s'}, true, 3, {"VorbisSePool_Play", "VorbisSePool_GetActiveCount"}},
      {"se fails", {'s'}, true, -1, {"VorbisSePool_Play", "Vorbis_GetLastError"}},
      {"no se path", {'s'}, false, 0, {}},
      {"prefix then other code", {224, 71, 'H', 'K'}, false, 0, {}},
  };
  for (const auto& row : rows) {
    InstallFakeLibrary();
    // Below 200 the first status drawing is not yet due, so its queries stay out of the call log.
    scripted::SetStartTick(100);
    Fake().seHandle = row.seHandle;
    for (int code : row.codes) scripted::QueueKeys(0, {code});
    scripted::QueueKeys(0, {'q'});
    LoopState state;
    RunCommandLoop(FakeApi(), FakePlayer(),
                   row.sePath ? std::optional<std::wstring>(L"se.ogg") : std::nullopt, state);
    EXPECT_EQ(Fake().calls, row.calls) << row.name;
  }
}

// Counts carriage returns, as each drawing writes one.
size_t StatusDrawings(const std::string& output) {
  return static_cast<size_t>(std::count(output.begin(), output.end(), '\r'));
}

// The loop idles in 20 ms sleeps, so within 2 s it must draw at 0, 200, ...
// 2000 ms, wherever the 32-bit tick count wraps around.
TEST(CommandLoop, RedrawsEvery200MsAcrossTickWrapAround) {
  // The first three start 1000, 10 and 200 ms before the count wraps to 0, the first and third
  // with a drawing due exactly at tick 0. The last crosses the sign bit after 16 ms, which would
  // upset a signed comparison.
  for (uint32_t startTick : {0xFFFFFC18u, 0xFFFFFFF6u, 0xFFFFFF38u, 0x7FFFFFF0u}) {
    InstallFakeLibrary();
    scripted::SetStartTick(startTick);
    scripted::QueueKeys(2000, {'q'});
    LoopState state;
    RunCommandLoop(FakeApi(), FakePlayer(), std::nullopt, state);
    // 2000 / 200 intervals plus the drawing at the start.
    EXPECT_EQ(StatusDrawings(scripted::Output()), 11u) << std::hex << startTick;
    // The cast wraps like the clock: 0xFFFFFC18 + 2000 is 1000.
    EXPECT_EQ(state.lastStatusTick, static_cast<uint32_t>(startTick + 2000)) << std::hex
                                                                             << startTick;
  }
}

TEST(CommandLoop, FirstDrawingWaitsWhileTickIsBelow200) {
  InstallFakeLibrary();
  scripted::SetStartTick(100);
  // The key arrives at tick 1100, before the drawing due at 1200.
  scripted::QueueKeys(1000, {'q'});
  LoopState state;
  RunCommandLoop(FakeApi(), FakePlayer(), std::nullopt, state);
  // Tick 200, 400, ... 1000.
  EXPECT_EQ(StatusDrawings(scripted::Output()), 5u);
  EXPECT_EQ(state.lastStatusTick, 1000u);
}

TEST(CommandLoop, SeFailureShowsLibraryTextAsData) {
  InstallFakeLibrary();
  Fake().seHandle = -1;
  // The %s must appear as it stands, not be taken as a format, and ESC must be escaped.
  Fake().lastError = "no %s voice\x1b[2J";
  scripted::QueueKeys(0, {'s', 'q'});
  LoopState state;
  RunCommandLoop(FakeApi(), FakePlayer(), std::wstring(L"se.ogg"), state);
  EXPECT_NE(scripted::Output().find("\n[KEY] SE 再生 失敗: no %s voice\\x1B[2J\n"),
            std::string::npos)
      << scripted::Output();
  EXPECT_EQ(Fake().sePlayedPath, L"se.ogg");
}

TEST(CommandLoop, SeekForwardNearInt32MaxDoesNotOverflow) {
  InstallFakeLibrary();
  // One second before the end, so the seek target has to stop at the total. INT32_MAX ms is 35791
  // minutes and 23.647 seconds.
  Fake().positionMs = INT32_MAX - 1000;
  Fake().totalMs = INT32_MAX;
  scripted::QueueKeys(0, {224, 77, 'q'});
  LoopState state;
  RunCommandLoop(FakeApi(), FakePlayer(), std::nullopt, state);
  EXPECT_EQ(Fake().positionMs, INT32_MAX);
  EXPECT_NE(scripted::Output().find("\n[KEY] 早送り -> 35791:23.647\n"), std::string::npos);
}

}  // namespace
