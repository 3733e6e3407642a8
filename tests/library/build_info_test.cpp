// The build text: what the player prints at load is the same text as
// before; once an output plays, what it is using follows it, and every text
// handed out stays readable (a host may keep the pointer).
#include <gtest/gtest.h>

#include <string>

#include "build_info.h"

namespace rvz_test {
namespace {

TEST(BuildInfoTest, TheOutputInUseFollowsTheBaseTextAndEveryTextStaysValid) {
  const wchar_t* base = rvz::BuildText("");
  EXPECT_EQ(rvz::BuildText(""), base);
  const std::wstring baseText = base;
  EXPECT_EQ(baseText.find(L"playing"), std::wstring::npos);

  const wchar_t* first = rvz::BuildText("wasapi, buffer 20 ms (period 10 ms)");
  EXPECT_EQ(std::wstring(first), baseText + L"; playing through wasapi, buffer 20 ms (period 10 ms)");
  const wchar_t* grown = rvz::BuildText("wasapi, buffer 30 ms (period 10 ms)");
  EXPECT_EQ(std::wstring(grown), baseText + L"; playing through wasapi, buffer 30 ms (period 10 ms)");
  // The same text again is the same pointer: asking often adds nothing.
  EXPECT_EQ(rvz::BuildText("wasapi, buffer 20 ms (period 10 ms)"), first);
  EXPECT_EQ(std::wstring(first), baseText + L"; playing through wasapi, buffer 20 ms (period 10 ms)");
  EXPECT_EQ(std::wstring(base), baseText);
}

}  // namespace
}  // namespace rvz_test
