/*
 * Checks how LoadVorbisApi fills a VorbisApi from the scripted loader and how ReleaseVorbisApi
 * gives the module back. Each test starts from a complete fake library, then takes away the module
 * or some exports before loading. The checks cover the printed text, the lookups the loader
 * recorded and the state left in the record.
 */
#include "binding/vorbis_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "fake_library.h"
#include "platform/scripted/scripted_platform.h"
#include "player/console_print.h"
#include "player/platform_library.h"

namespace {

// How many lookups binding takes to reach `name`: its place in the export list.
size_t LookupsUpTo(std::string_view name) {
  // Expanded from the export macro, so a changed export list changes the expected lookup counts
  // with it.
  static constexpr std::string_view kOrder[] = {
#define EXPORT_NAME(n) #n,
      RAVOZEZUZ_EXPORTS(EXPORT_NAME)
#undef EXPORT_NAME
  };
  const auto* at = std::find(std::begin(kOrder), std::end(kOrder), name);
  EXPECT_NE(at, std::end(kOrder)) << name;
  // Turns an index into a count: the first export takes one lookup.
  return static_cast<size_t>(at - std::begin(kOrder)) + 1;
}

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeLibrary(); }
};

TEST_F(Binding, LoadFailureNamesFileAndUnsignedCode) {
  // As a signed number this code would print as -1, so it shows that the message uses the unsigned
  // value.
  scripted::SetLibrary(nullptr, 0xFFFFFFFFu);
  VorbisApi api;
  EXPECT_FALSE(LoadVorbisApi(api, PlatformLibraryLoader(), PrintText));
  EXPECT_EQ(scripted::Output(), "[ERROR] LoadLibrary 失敗: ravozezuz.dll (error=4294967295)\n");
  EXPECT_EQ(scripted::Loader().loaded, std::vector<std::string>{"ravozezuz.dll"});
  EXPECT_TRUE(scripted::Loader().lookedUp.empty());
  EXPECT_EQ(api.module, nullptr);
}

TEST_F(Binding, StopsAtFirstMissingExportInBindingOrder) {
  auto exports = FakeExports();
  // Two exports are missing, but only the one that comes first in binding order may be reported,
  // as binding stops there.
  exports.erase("VorbisPlayer_Stop");
  exports.erase("VorbisSePool_Init");
  scripted::SetExports(exports);
  VorbisApi api;
  EXPECT_FALSE(LoadVorbisApi(api, PlatformLibraryLoader(), PrintText));
  EXPECT_EQ(scripted::Output(), "[ERROR] GetProcAddress 失敗: VorbisPlayer_Stop\n");
  EXPECT_EQ(scripted::Loader().lookedUp.size(), LookupsUpTo("VorbisPlayer_Stop"));
  EXPECT_EQ(scripted::Loader().lookedUp.back(), "VorbisPlayer_Stop");
  // A failed load leaves the record half filled: exports before the gap are bound, later ones stay
  // null, and the module is kept and not freed.
  EXPECT_NE(api.VorbisPlayer_Play, nullptr);
  EXPECT_EQ(api.VorbisPlayer_Stop, nullptr);
  EXPECT_EQ(api.VorbisPlayer_Pause, nullptr);
  EXPECT_EQ(api.module, FakeModule());
  EXPECT_TRUE(scripted::Loader().freed.empty());
  EXPECT_TRUE(Fake().calls.empty());
}

TEST_F(Binding, LastExportMissingFailsToo) {
  auto exports = FakeExports();
  exports.erase("VorbisSePool_GetActiveCount");
  scripted::SetExports(exports);
  VorbisApi api;
  EXPECT_FALSE(LoadVorbisApi(api, PlatformLibraryLoader(), PrintText));
  EXPECT_EQ(scripted::Output(), "[ERROR] GetProcAddress 失敗: VorbisSePool_GetActiveCount\n");
  EXPECT_EQ(scripted::Loader().lookedUp.size(), LookupsUpTo("VorbisSePool_GetActiveCount"));
  EXPECT_EQ(LookupsUpTo("VorbisSePool_GetActiveCount"), 35u);  // the last of all 35
}

TEST_F(Binding, SuccessPrintsVersionThenBuildWithOutsideTextEscaped) {
  // ESC, BEL and the newline below must come out as visible \x1B, \x07 and \x0A, so library text
  // can neither drive the terminal nor break the line. Ordinary Japanese text passes unchanged.
  Fake().version = L"2.0\x1b]0;title\x07";
  Fake().buildInfo = L"ビルド\n2026";
  VorbisApi api;
  ASSERT_TRUE(LoadVorbisApi(api, PlatformLibraryLoader(), PrintText));
  EXPECT_EQ(scripted::Output(),
            "[INFO] ravozezuz.dll ロード成功 (version: 2.0\\x1B]0;title\\x07)\n"
            "[INFO] ビルド情報: ビルド\\x0A2026\n");
  EXPECT_EQ(Fake().calls,
            (std::vector<std::string>{"Vorbis_GetVersionString", "Vorbis_GetBuildInfo"}));
// Goes through the whole export list, so a newly added export is checked too.
#define EXPECT_BOUND(name) EXPECT_NE(api.name, nullptr) << #name;
  RAVOZEZUZ_EXPORTS(EXPECT_BOUND)
#undef EXPECT_BOUND

  ReleaseVorbisApi(api, PlatformLibraryLoader());
  EXPECT_EQ(scripted::Loader().freed, std::vector<void*>{FakeModule()});
  EXPECT_EQ(api.module, nullptr);
}

}  // namespace
