// A decoder thread that libvorbisfile never lets go is left behind after 2 s;
// when it comes back later, the library it runs in must still be there, even
// after the player finalized and unloaded it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ogg_fixture.h"
#include "temp_folder.h"
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"

namespace {
std::atomic<bool> g_release{false};
std::atomic<int> g_seeksBack{0};  // hung seeks that returned into the library
}  // namespace

// Takes the library's seeks (this executable's symbols come first): each one
// hangs, as on some damaged files, until the test lets it fail.
extern "C" int ov_pcm_seek(void*, int64_t) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_seeksBack.fetch_add(1);
  return -131;  // OV_EINVAL
}

namespace rvz_test {
namespace {

template <typename F>
F* Export(void* module, const char* name) {
  return reinterpret_cast<F*>(dlsym(module, name));
}

// A host that unloads the library while it plays, without finalizing it:
// the library keeps itself loaded, so its threads play on unharmed. In a
// fresh process, since the test below pins the library for good.
TEST(UnloadTest, UnloadingWithoutFinalizeLeavesThePlayingThreadsTheirCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fixture::TempFolder dir("rvz-unload");
  ASSERT_FALSE(dir.path().empty());
  const std::string bgm = dir.Path("bgm.ogg");
  const std::string se = dir.Path("se.ogg");
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 1.0, {440, 440}, {0.5f, 0.5f}));
  ASSERT_TRUE(fixture::WriteToneFile(se, 22050, 1, 0.5, {880}, {0.5f}));
  g_release.store(true);  // seeks behave as usual here
  EXPECT_EXIT(
      {
        setenv("RAVOZEZUZ_AUDIO", "null", 1);
        void* module = dlopen(RAVOZEZUZ_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module || Export<Vorbis_InternalInit_Fn>(module, "Vorbis_InternalInit")() != 1) std::_Exit(2);
        const PlayerHandle player = Export<VorbisPlayer_Create_Fn>(module, "VorbisPlayer_Create")();
        Export<VorbisPlayer_LoadFile_Fn>(module, "VorbisPlayer_LoadFile")(
            player, widepath::WidePathFromBytes(bgm).c_str());
        Export<VorbisPlayer_SetLoop_Fn>(module, "VorbisPlayer_SetLoop")(player, 1);
        Export<VorbisPlayer_Play_Fn>(module, "VorbisPlayer_Play")(player);
        Export<VorbisSePool_Init_Fn>(module, "VorbisSePool_Init")(2);
        Export<VorbisSePool_Play_Fn>(module, "VorbisSePool_Play")(widepath::WidePathFromBytes(se).c_str(), 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dlclose(module);
        if (!dlopen(RAVOZEZUZ_DLL_PATH, RTLD_NOW | RTLD_NOLOAD)) std::_Exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // decoding, mixing, looping
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  g_release.store(false);
}

TEST(UnloadTest, ADecoderThreadLetGoOutlivesTheUnload) {
  fixture::TempFolder dir("rvz-unload");
  ASSERT_FALSE(dir.path().empty());
  const std::string bgm = dir.Path("bgm.ogg");
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 1.0, {440, 440}, {0.5f, 0.5f}));
  setenv("RAVOZEZUZ_AUDIO", "null", 1);
  void* module = dlopen(RAVOZEZUZ_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  ASSERT_EQ(Export<Vorbis_InternalInit_Fn>(module, "Vorbis_InternalInit")(), 1);
  const PlayerHandle player = Export<VorbisPlayer_Create_Fn>(module, "VorbisPlayer_Create")();
  ASSERT_NE(player, nullptr);
  // The decoder thread starts with a seek to the start, which hangs.
  ASSERT_EQ(Export<VorbisPlayer_LoadFile_Fn>(module, "VorbisPlayer_LoadFile")(
                player, widepath::WidePathFromBytes(bgm).c_str()),
            1);
  Export<VorbisPlayer_Destroy_Fn>(module, "VorbisPlayer_Destroy")(player);  // waits 2 s
  Export<Vorbis_FinalizeAll_Fn>(module, "Vorbis_FinalizeAll")();
  dlclose(module);
  // The thread let go pins the library: still mapped after the player's
  // unload, so the code it returns into is there.
  void* still = dlopen(RAVOZEZUZ_DLL_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  EXPECT_EQ(g_seeksBack.load(), 0);

  // The thread comes back into the library's code and ends (a crash here
  // fails the test as well).
  g_release.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_seeksBack.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(g_seeksBack.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (still) dlclose(still);
}

}  // namespace
}  // namespace rvz_test
