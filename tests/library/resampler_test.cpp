#include "decode/resampler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A rate soxr refuses must be reported, and nothing may come out at the
// wrong rate afterwards.
TEST(Resampler, RefusedRateIsReportedAndConvertsNothing) {
  rvz::Resampler r;
  std::string error;
  EXPECT_FALSE(rvz::ResetResampler(r, -1, 48000, error));
  EXPECT_EQ(error.rfind("cannot resample -1 Hz to 48000 Hz: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("cannot resample -1 Hz to 48000 Hz: ").size());

  const std::vector<float> in(2 * 480, 0.5f);
  std::vector<float> out;
  rvz::ResampleAppend(r, in.data(), 480, out);
  rvz::DrainAppend(r, out);
  EXPECT_TRUE(out.empty());

  std::string none;
  EXPECT_TRUE(rvz::CanResample(44100, 48000, none)) << none;
  EXPECT_TRUE(rvz::CanResample(48000, 48000, none)) << none;
  EXPECT_FALSE(rvz::CanResample(-1, 48000, none));
  rvz::FreeResampler(r);
}

}  // namespace
