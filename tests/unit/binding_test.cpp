#include "binding/vorbis_api.h"

#include <gtest/gtest.h>

#include "fake_library.h"
#include "platform/scripted/scripted_platform.h"

namespace {

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { InstallFakeLibrary(); }
};

TEST_F(Binding, LoadFailureNamesFileAndUnsignedCode) {
  scripted::SetLibrary(nullptr, 0xFFFFFFFFu);
  VorbisApi api;
  EXPECT_FALSE(LoadVorbisApi(api));
  EXPECT_EQ(scripted::Output(), "[ERROR] LoadLibrary 失敗: ravozezuz.dll (error=4294967295)\n");
  EXPECT_EQ(scripted::Loader().loaded, std::vector<std::wstring>{L"ravozezuz.dll"});
  EXPECT_TRUE(scripted::Loader().lookedUp.empty());
  EXPECT_EQ(api.module, nullptr);
}

TEST_F(Binding, StopsAtFirstMissingExportInBindingOrder) {
  auto exports = FakeExports();
  exports.erase("VorbisPlayer_Stop");
  exports.erase("VorbisSePool_Init");
  scripted::SetExports(exports);
  VorbisApi api;
  EXPECT_FALSE(LoadVorbisApi(api));
  EXPECT_EQ(scripted::Output(), "[ERROR] GetProcAddress 失敗: VorbisPlayer_Stop\n");
  EXPECT_EQ(scripted::Loader().lookedUp.size(), 10u);
  EXPECT_EQ(scripted::Loader().lookedUp.back(), "VorbisPlayer_Stop");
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
  EXPECT_FALSE(LoadVorbisApi(api));
  EXPECT_EQ(scripted::Output(), "[ERROR] GetProcAddress 失敗: VorbisSePool_GetActiveCount\n");
  EXPECT_EQ(scripted::Loader().lookedUp.size(), 35u);
}

TEST_F(Binding, SuccessPrintsVersionThenBuildWithOutsideTextEscaped) {
  Fake().version = L"2.0\x1b]0;title\x07";
  Fake().buildInfo = L"ビルド\n2026";
  VorbisApi api;
  ASSERT_TRUE(LoadVorbisApi(api));
  EXPECT_EQ(scripted::Output(),
            "[INFO] ravozezuz.dll ロード成功 (version: 2.0\\x1B]0;title\\x07)\n"
            "[INFO] ビルド情報: ビルド\\x0A2026\n");
  EXPECT_EQ(Fake().calls,
            (std::vector<std::string>{"Vorbis_GetVersionString", "Vorbis_GetBuildInfo"}));
#define EXPECT_BOUND(name) EXPECT_NE(api.name, nullptr) << #name;
  RAVOZEZUZ_EXPORTS(EXPECT_BOUND)
#undef EXPECT_BOUND

  ReleaseVorbisApi(api);
  EXPECT_EQ(scripted::Loader().freed, std::vector<void*>{FakeModule()});
  EXPECT_EQ(api.module, nullptr);
}

}  // namespace
