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
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"

namespace {
std::atomic<bool> g_release{false};
}  // namespace

// Takes the library's seeks (this executable's symbols come first): each one
// hangs, as on some damaged files, until the test lets it fail.
extern "C" int ov_pcm_seek(void*, int64_t) {
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return -131;  // OV_EINVAL
}

namespace rvz_test {
namespace {

template <typename F>
F* Export(void* module, const char* name) {
  return reinterpret_cast<F*>(dlsym(module, name));
}

TEST(UnloadTest, ADecoderThreadLetGoOutlivesTheUnload) {
  char pattern[] = "/tmp/rvz_unload_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string bgm = std::string(pattern) + "/bgm.ogg";
  ASSERT_TRUE(fixture::WriteToneFile(bgm, 44100, 2, 1.0, {440, 440}, {0.5f, 0.5f}));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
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

  // The thread comes back into the library's code and ends.
  g_release.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace rvz_test
