/*
 * Checks the status line from its parts up to the drawing. Time and volume formatting are tested
 * alone at their limits, then the assembled line is compared byte for byte. PrintStatusLine is run
 * last against the fake library, which supplies the values and logs the queries, while the
 * scripted platform records the text and the flush.
 */
#include "player/status_line.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

#include "fake_library.h"
#include "platform/scripted/scripted_platform.h"
#include "player/program_driver.h"

namespace {

TEST(FormatTimeMs, Table) {
  // Minutes do not roll over into hours: 6000000 ms is 100 minutes, and INT32_MAX gives 35791
  // minutes with 23647 ms left. Negative times show as zero.
  const struct {
    int32_t ms;
    const char* text;
  } rows[] = {
      {-5, "00:00.000"},
      {0, "00:00.000"},
      {999, "00:00.999"},
      {65432, "01:05.432"},
      {3599999, "59:59.999"},
      {6000000, "100:00.000"},
      {INT32_MAX, "35791:23.647"},
      {INT32_MIN, "00:00.000"},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatTimeMs(row.ms), row.text) << row.ms;
}

TEST(VolumePercent, TruncatesSinglePrecisionProductTowardZero) {
  EXPECT_EQ(VolumePercent(0.8f), 80);
  // The product is about 59.999996, so truncation gives 59 where rounding would give 60.
  EXPECT_EQ(VolumePercent(0.59999996f), 59);
  EXPECT_EQ(VolumePercent(1.2f), 120);
  EXPECT_EQ(VolumePercent(-0.05f), -5);
  EXPECT_EQ(VolumePercent(-0.009f), 0);
}

TEST(VolumePercent, ValuesOutsideIntStaySane) {
  EXPECT_EQ(VolumePercent(NAN), 0);
  EXPECT_EQ(VolumePercent(INFINITY), INT_MAX);
  EXPECT_EQ(VolumePercent(-INFINITY), INT_MIN);
  // 3e7 times 100 is 3e9, beyond INT_MAX (2147483647). C++ leaves such a float-to-int conversion
  // undefined, so the limit has to be applied before the cast.
  EXPECT_EQ(VolumePercent(3e7f), INT_MAX);
  EXPECT_EQ(VolumePercent(-3e7f), INT_MIN);
}

TEST(FormatStatusLine, ExactBytes) {
  // The last two flags are muted and paused, in that order. Each line starts with a carriage
  // return and has no newline, so that the next drawing lands on top of it.
  const struct {
    StatusSnapshot status;
    const char* line;
  } rows[] = {
      {{65432, 200000, 0.8f, 0.0f, false, true},
       "\r  [01:05.432 / 03:20.000]  音量:  80%  パン: +0.0       [PAUSE]     "},
      {{0, 1000, 1.0f, -1.0f, true, true},
       "\r  [00:00.000 / 00:01.000]  音量: 100%  パン: -1.0  [MUTE][PAUSE]     "},
      {{1, 2, 0.0f, 1.0f, true, false},
       "\r  [00:00.001 / 00:00.002]  音量:   0%  パン: +1.0  [MUTE]            "},
      {{-1, -200, 1.2f, 0.0f, false, false},
       "\r  [00:00.000 / 00:00.000]  音量: 120%  パン: +0.0                   "},
      {{0, 0, -0.05f, 0.0f, false, false},
       "\r  [00:00.000 / 00:00.000]  音量:  -5%  パン: +0.0                   "},
      {{0, 0, 0.59999996f, 0.0f, false, false},
       "\r  [00:00.000 / 00:00.000]  音量:  59%  パン: +0.0                   "},
      {{6000000, 6000000, 0.5f, 0.0f, false, false},
       "\r  [100:00.000 / 100:00.000]  音量:  50%  パン: +0.0                   "},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatStatusLine(row.status), row.line);
}

TEST(PrintStatusLine, QueriesInOrderThenFlushes) {
  InstallFakeLibrary();
  Fake().positionMs = 65432;
  Fake().totalMs = 200000;
  Fake().volume = 0.8f;
  Fake().paused = true;
  const VorbisApi api = FakeApi();
  PrintStatusLine(api, FakePlayer());
  EXPECT_EQ(scripted::Output(),
            "\r  [01:05.432 / 03:20.000]  音量:  80%  パン: +0.0       [PAUSE]     ");
  // The line has no newline to push it out of a line buffer, so each drawing needs its own flush.
  EXPECT_EQ(scripted::FlushCount(), 1);
  const std::vector<std::string> expected = {
      "VorbisPlayer_GetPositionMs", "VorbisPlayer_GetTotalMs", "VorbisPlayer_GetVolume",
      "VorbisPlayer_GetPan",        "VorbisPlayer_IsMuted",    "VorbisPlayer_IsPaused"};
  EXPECT_EQ(Fake().calls, expected);
}

TEST(PrintStatusLine, NullPlayerDrawsNothing) {
  InstallFakeLibrary();
  const VorbisApi api = FakeApi();
  PrintStatusLine(api, nullptr);
  EXPECT_EQ(scripted::Output(), "");
  // The null check has to come before the first query, so not even the position is asked for.
  EXPECT_TRUE(Fake().calls.empty());
}

}  // namespace
