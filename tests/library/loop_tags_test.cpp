// Loop points as other engines and editors write them: every value form,
// and values no region can be made of, which never refuse the file.
#include <gtest/gtest.h>

#include <cstdint>

#include "decode/loop_tags.h"

namespace rvz_test {
namespace {

struct PointCase {
  const char* text;
  bool ok;
  int64_t frames;  // at 48 kHz
};

TEST(LoopTagsTest, ValuesAreSamplesOrTimes) {
  const PointCase cases[] = {
      {"44100", true, 44100},
      {" 12 ", true, 12},
      {"0", true, 0},
      {"1.5", true, 72000},
      {"0:01.5", true, 72000},
      {"01:02.500", true, 3000000},
      {"00:01:02.500", true, 3000000},
      {"1:00:00", true, 172800000},
      {"0:90", true, 4320000},       // seconds past 59 add up
      {"0,25", true, 12000},         // a decimal comma
      {"0.0000001", true, 0},        // rounded to the nearest frame
      {"", false, 0},
      {"-5", false, 0},
      {"x", false, 0},
      {"12x", false, 0},
      {"1:2:3:4", false, 0},
      {"1.", false, 0},
      {":5", false, 0},
      {"9223372036854775807", false, 0},  // more digits than a count can hold
      {"999999999999999999:00:00", false, 0},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t frames = -1;
    EXPECT_EQ(rvz::ParseLoopPoint(c.text, 48000, &frames), c.ok);
    if (c.ok) {
      EXPECT_EQ(frames, c.frames);
    }
  }
}

TEST(LoopTagsTest, NamesInAnySpellingMakeTheRegion) {
  const char* spelt[] = {"TITLE=x", "loop-start=100", "LoopLength=50", "LOOP_END=1"};
  const rvz::LoopRegion region = rvz::LoopRegionFromComments(spelt, 4, 48000, 1000);
  EXPECT_TRUE(region.tagged);
  EXPECT_EQ(region.start, 100);
  EXPECT_EQ(region.end, 150);  // a length wins over an end

  const char* odd[] = {"LOOPSTART", "=5", "LOOPSTARTX=1", nullptr, "LOOP START=10", "LOOPEND=20"};
  const rvz::LoopRegion other = rvz::LoopRegionFromComments(odd, 6, 48000, 1000);
  EXPECT_TRUE(other.tagged);
  EXPECT_EQ(other.start, 10);
  EXPECT_EQ(other.end, 20);

  const char* none[] = {"LOOPSTART=1:00", "LOOPEND=2:00"};  // past a 1000-frame file
  const rvz::LoopRegion ignored = rvz::LoopRegionFromComments(none, 2, 48000, 1000);
  EXPECT_FALSE(ignored.tagged);
  EXPECT_EQ(ignored.end, 1000);
}

}  // namespace
}  // namespace rvz_test
