// The exports as a game calls them: from several threads at once, in odd
// orders, and many thousand times over.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_binding.h"
#include "library_test_support.h"
#include "ravozezuz/wide_path.h"

namespace rvz_test {
namespace {

std::wstring Wide(const std::string& path) { return widepath::WidePathFromBytes(path); }

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Resident memory in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// Memory figures mean little under a sanitizer's allocator (its quarantine
// grows on purpose); it checks leaks itself.
bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

class ApiThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RAVOZEZUZ_AUDIO", "null", 1);
    ASSERT_TRUE(Bind(api_)) << dlerror();
    bgm_ = Wide(ToneFile(dir_, "bgm.ogg", 44100, 2, 2.0, {440.0}, {0.5f}));
    other_ = Wide(ToneFile(dir_, "other.ogg", 22050, 1, 1.0, {660.0}, {0.5f}, {"LOOPSTART=100", "LOOPEND=9000"}));
    se_ = Wide(ToneFile(dir_, "se.ogg", 48000, 1, 0.05, {1000.0}, {0.5f}));
  }
  void TearDown() override {
    if (api_.module) {
      api_.Vorbis_FinalizeAll();
      dlclose(api_.module);
    }
  }
  TempDir dir_;
  Api api_;
  std::wstring bgm_, other_, se_;
};

// Four threads seek, pan and query one player while another loads file
// after file into it and a sixth plays effects. Under ThreadSanitizer
// (scripts/sanitize.sh) this shows they share nothing unguarded.
TEST_F(ApiThreadsTest, EveryExportFromManyThreadsAtOnce) {
  ASSERT_EQ(api_.Vorbis_InternalInit(), 1) << api_.Vorbis_GetLastError();
  ASSERT_EQ(api_.VorbisSePool_Init(4), 1);
  const PlayerHandle p = api_.VorbisPlayer_Create();
  ASSERT_EQ(api_.VorbisPlayer_LoadFile(p, bgm_.c_str()), 1);
  api_.VorbisPlayer_Play(p);

  std::atomic<bool> quit{false};
  std::atomic<int> badQueries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !quit.load(); ++i) {
        api_.VorbisPlayer_SeekMs(p, (i * 7919 + t * 131) % 2500 - 100);
        api_.VorbisPlayer_SetPan(p, ((i + t) % 21 - 10) / 10.0f);
        api_.VorbisPlayer_SetVolume(p, (i % 11) / 10.0f);
        api_.VorbisPlayer_SetLoop(p, i % 2);
        if (i % 5 == 0) api_.VorbisPlayer_Play(p);
        const int32_t pos = api_.VorbisPlayer_GetPositionMs(p);
        const int32_t total = api_.VorbisPlayer_GetTotalMs(p);
        const float pan = api_.VorbisPlayer_GetPan(p);
        if (pos < 0 || pos > 2000 || total < 0 || !(pan >= -1 && pan <= 1)) badQueries.fetch_add(1);
        api_.VorbisPlayer_IsPlaying(p);
        api_.VorbisSePool_GetActiveCount();
        api_.Vorbis_GetLastError();
      }
    });
  }
  threads.emplace_back([&] {
    const std::wstring files[] = {other_, bgm_, L"/no/such/file.ogg"};
    for (int i = 0; !quit.load(); ++i) api_.VorbisPlayer_LoadFile(p, files[i % 3].c_str());
  });
  threads.emplace_back([&] {
    while (!quit.load()) {
      api_.VorbisSePool_Play(se_.c_str(), 0.5f);
      if (api_.VorbisSePool_GetActiveCount() > 4) badQueries.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  quit.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(badQueries.load(), 0);
  api_.VorbisPlayer_Destroy(p);
}

// Small promises of the interface, before the pool and around zero.
TEST_F(ApiThreadsTest, StopAllBeforeThePoolAndNegativeZero) {
  ASSERT_EQ(api_.Vorbis_InternalInit(), 1);
  EXPECT_EQ(api_.VorbisSePool_StopAll(), 0);
  EXPECT_EQ(std::string(api_.Vorbis_GetLastError()),
            "VorbisSePool_StopAll: the SE pool is not running (VorbisSePool_Init has not succeeded)");
  ASSERT_EQ(api_.VorbisSePool_Init(2), 1);
  EXPECT_EQ(api_.VorbisSePool_StopAll(), 1);
  const PlayerHandle p = api_.VorbisPlayer_Create();
  api_.VorbisPlayer_SetVolume(p, -0.0f);
  api_.VorbisPlayer_SetPan(p, -0.0f);
  EXPECT_FALSE(std::signbit(api_.VorbisPlayer_GetVolume(p)));
  EXPECT_FALSE(std::signbit(api_.VorbisPlayer_GetPan(p)));
}

// 10 000 effects over a playing BGM: handles never repeat, no more voices
// sound than the pool has, and memory stays flat.
TEST_F(ApiThreadsTest, TenThousandEffectsOverABgm) {
  ASSERT_EQ(api_.Vorbis_InternalInit(), 1);
  ASSERT_EQ(api_.VorbisSePool_Init(8), 1);
  const PlayerHandle p = api_.VorbisPlayer_Create();
  ASSERT_EQ(api_.VorbisPlayer_LoadFile(p, bgm_.c_str()), 1);
  api_.VorbisPlayer_SetLoop(p, 1);
  api_.VorbisPlayer_Play(p);
  std::set<int32_t> handles;
  long warm = 0;
  for (int i = 0; i < 10000; ++i) {
    const int32_t h = api_.VorbisSePool_Play((i % 3 ? se_ : other_).c_str(), 0.3f);
    ASSERT_GT(h, 0) << api_.Vorbis_GetLastError();
    EXPECT_TRUE(handles.insert(h).second) << "handle " << h << " again";
    ASSERT_LE(api_.VorbisSePool_GetActiveCount(), 8);
    if (i % 500 == 0) api_.VorbisSePool_Stop(h);
    if (i == 1000) warm = ResidentKiB();
  }
  EXPECT_TRUE(api_.VorbisPlayer_IsPlaying(p));
  if (!UnderSanitizer()) {
    EXPECT_LT(ResidentKiB() - warm, 4 * 1024);
  }
}

// 200 starts and ends of the library, each playing something: memory,
// threads and descriptors end where they began.
TEST_F(ApiThreadsTest, TwoHundredInitFinalizeCycles) {
  long warmMemory = 0;
  size_t warmThreads = 0, warmFds = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(api_.Vorbis_InternalInit(), 1) << api_.Vorbis_GetLastError();
    ASSERT_EQ(api_.VorbisSePool_Init(2), 1);
    const PlayerHandle p = api_.VorbisPlayer_Create();
    ASSERT_EQ(api_.VorbisPlayer_LoadFile(p, bgm_.c_str()), 1);
    if (i % 4 == 0) {
      api_.VorbisPlayer_Play(p);
      api_.VorbisSePool_Play(se_.c_str(), 0.5f);
    }
    api_.Vorbis_FinalizeAll();
    if (i == 20) {
      warmMemory = ResidentKiB();
      warmThreads = CountEntries("/proc/self/task");
      warmFds = CountEntries("/proc/self/fd");
    }
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), warmThreads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), warmFds);
  if (!UnderSanitizer()) {
    EXPECT_LT(ResidentKiB() - warmMemory, 4 * 1024);
  }
}

}  // namespace
}  // namespace rvz_test
