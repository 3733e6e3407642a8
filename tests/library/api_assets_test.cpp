// The built ravozezuz.dll loading players and sound effects from memory and
// from a caller's stream, captured through the wav output: what is heard is
// what the same file gives, and what the caller lent is never touched after
// the call that ends its use has returned.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api_binding.h"
#include "damaged_files.h"
#include "library_test_support.h"
#include "ogg_fixture.h"
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"
#include "wav_capture.h"

namespace rvz_test {
namespace {

// The 35 and the exports that take memory and streams.
struct AssetsApi : Api {
#define FIELD(name) name##_Fn* name = nullptr;
  FIELD(VorbisPlayer_LoadMemory)
  FIELD(VorbisPlayer_LoadCallbacks)
  FIELD(VorbisSePool_PlayMemory)
  FIELD(VorbisSePool_PlayCallbacks)
#undef FIELD
};

bool BindAssets(AssetsApi& api) {
  if (!Bind(api)) return false;
#define BIND(name) api.name = reinterpret_cast<name##_Fn*>(dlsym(api.module, #name));
  BIND(VorbisPlayer_LoadMemory)
  BIND(VorbisPlayer_LoadCallbacks)
  BIND(VorbisSePool_PlayMemory)
  BIND(VorbisSePool_PlayCallbacks)
#undef BIND
  return api.VorbisPlayer_LoadMemory && api.VorbisPlayer_LoadCallbacks && api.VorbisSePool_PlayMemory &&
         api.VorbisSePool_PlayCallbacks;
}

// A caller's stream over bytes, counting its calls; with `readDelay`, each
// read takes that long (so that a decoder is inside one most of the time).
struct Stream {
  const std::string* bytes = nullptr;
  int64_t at = 0;  // only ever touched one call at a time
  std::chrono::microseconds readDelay{0};
  std::atomic<int> calls{0};
  std::atomic<int> closes{0};
  // Set by the test once the call that ends the stream's use returned.
  std::atomic<bool> over{false};
  std::atomic<int> callsAfter{0};
};

Stream& Enter(void* user) {
  auto& s = *static_cast<Stream*>(user);
  ++s.calls;
  if (s.over) ++s.callsAfter;
  return s;
}
int64_t StreamRead(void* user, void* buffer, int64_t bytes) {
  Stream& s = Enter(user);
  if (s.readDelay.count() > 0) std::this_thread::sleep_for(s.readDelay);
  const int64_t size = static_cast<int64_t>(s.bytes->size());
  const int64_t n = s.at >= size ? 0 : std::min(bytes, size - s.at);
  if (n > 0) std::memcpy(buffer, s.bytes->data() + s.at, static_cast<size_t>(n));
  s.at += n;
  return n;
}
int32_t StreamSeek(void* user, int64_t offset, int32_t whence) {
  Stream& s = Enter(user);
  const int64_t base = whence == 0 ? 0 : whence == 1 ? s.at : static_cast<int64_t>(s.bytes->size());
  if (base + offset < 0) return -1;
  s.at = base + offset;
  return 0;
}
int64_t StreamTell(void* user) { return Enter(user).at; }
void StreamClose(void* user) {
  Stream& s = Enter(user);
  ++s.closes;
}
constexpr VorbisIoCallbacks kStreamIo{StreamRead, StreamSeek, StreamTell, StreamClose};

// Bytes in pages of their own, which can be made unreadable: any read of
// them after that brings the process down.
struct Poisonable {
  explicit Poisonable(const std::string& bytes) : size(bytes.size()) {
    mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) std::memcpy(mapped, bytes.data(), size);
  }
  ~Poisonable() {
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
  }
  bool Poison() { return ::mprotect(mapped, size, PROT_NONE) == 0; }
  void* mapped = MAP_FAILED;
  size_t size;
};

class ApiAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BindAssets(api_)) << dlerror(); }
  // Initialises into a capture of its own (at `speed` times real time).
  std::string Start(const char* name, const char* speed = "0") {
    const std::string capture = dir_.Path(name);
    setenv("RAVOZEZUZ_AUDIO", ("wav:" + capture).c_str(), 1);
    setenv("RAVOZEZUZ_WAV_SPEED", speed, 1);
    EXPECT_NE(api_.Vorbis_InternalInit(), 0) << api_.Vorbis_GetLastError();
    return capture;
  }
  // Waits (10 s at most) for `done`.
  static void WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(done());
  }
  // What was heard, from its first sound to its last (whole frames).
  static std::vector<float> Heard(const std::string& capture) {
    const std::vector<float> all = ReadWav(capture);
    const auto sounds = [](float s) { return s != 0.0f; };
    const auto first = std::find_if(all.begin(), all.end(), sounds);
    const auto last = std::find_if(all.rbegin(), all.rend(), sounds).base();
    if (first >= last) return {};
    return {first - (first - all.begin()) % 2, last + (last - all.begin()) % 2};
  }
  // A capture of one player given its file by `load`, played to its end.
  std::vector<float> PlayedThrough(const char* name, const std::function<int32_t(PlayerHandle)>& load) {
    const std::string capture = Start(name);
    PlayerHandle p = api_.VorbisPlayer_Create();
    EXPECT_NE(load(p), 0) << api_.Vorbis_GetLastError();
    api_.VorbisPlayer_Play(p);
    WaitFor([&] { return api_.VorbisPlayer_IsPlaying(p) == 0; });
    api_.Vorbis_FinalizeAll();
    return Heard(capture);
  }
  // A capture of one sound effect started by `play`, heard to its end.
  std::vector<float> SoundedThrough(const char* name, const std::function<int32_t()>& play) {
    const std::string capture = Start(name);
    EXPECT_NE(api_.VorbisSePool_Init(2), 0);
    EXPECT_GT(play(), 0) << api_.Vorbis_GetLastError();
    WaitFor([&] { return api_.VorbisSePool_GetActiveCount() == 0; });
    api_.Vorbis_FinalizeAll();
    return Heard(capture);
  }
  TempDir dir_;
  AssetsApi api_;
};

TEST_F(ApiAssetsTest, MemoryAndStreamsAreHeardAsTheFile) {
  fixture::OggLink first{44100, 2, fixture::MakeTones(44100, 2, 44100 / 3, {440.0, 660.0}, {0.5f, 0.3f}), {}};
  fixture::OggLink second{32000, 1, fixture::MakeTones(32000, 1, 32000 / 4, {550.0}, {0.4f}), {}};
  const std::string path = dir_.Path("chained.ogg");
  ASSERT_TRUE(fixture::WriteOggVorbis(path, {first, second}));
  const std::wstring wide = widepath::WidePathFromBytes(path);
  const std::string bytes = ReadAll(path);
  const std::vector<float> expected =
      PlayedThrough("file.wav", [&](PlayerHandle p) { return api_.VorbisPlayer_LoadFile(p, wide.c_str()); });
  ASSERT_GT(expected.size(), 2u * 48000 / 2);
  ASSERT_GT(Peak(expected), 0.2);
  const auto data = bytes.data();
  const auto size = static_cast<int64_t>(bytes.size());
  EXPECT_EQ(PlayedThrough("copy.wav", [&](PlayerHandle p) { return api_.VorbisPlayer_LoadMemory(p, data, size, 1); }),
            expected);
  EXPECT_EQ(PlayedThrough("lent.wav", [&](PlayerHandle p) { return api_.VorbisPlayer_LoadMemory(p, data, size, 0); }),
            expected);
  Stream stream;
  stream.bytes = &bytes;
  EXPECT_EQ(PlayedThrough("stream.wav",
                          [&](PlayerHandle p) { return api_.VorbisPlayer_LoadCallbacks(p, &kStreamIo, &stream); }),
            expected);
  EXPECT_EQ(stream.closes, 1);

  // A sound effect: from a path, from memory, from a stream.
  const std::string se = ToneFile(dir_, "se.ogg", 44100, 2, 0.2, {1000.0}, {0.5f});
  const std::wstring wideSe = widepath::WidePathFromBytes(se);
  const std::string seBytes = ReadAll(se);
  const VorbisSePlayOptions options{0.6f, 0.0f, 1.0f, 0, 0};
  const std::vector<float> seExpected =
      SoundedThrough("se-file.wav", [&] { return api_.VorbisSePool_Play(wideSe.c_str(), 0.6f); });
  ASSERT_GT(Peak(seExpected), 0.2);
  EXPECT_EQ(SoundedThrough("se-copy.wav",
                           [&] {
                             return api_.VorbisSePool_PlayMemory(seBytes.data(), static_cast<int64_t>(seBytes.size()),
                                                                 &options);
                           }),
            seExpected);
  Stream seStream;
  seStream.bytes = &seBytes;
  EXPECT_EQ(SoundedThrough("se-stream.wav",
                           [&] {
                             const int32_t handle = api_.VorbisSePool_PlayCallbacks(&kStreamIo, &seStream, &options);
                             seStream.over = true;  // read whole and closed within the call
                             EXPECT_EQ(seStream.closes, 1);
                             return handle;
                           }),
            seExpected);
  EXPECT_EQ(seStream.callsAfter, 0);
}

// The calls that end the use of what the caller lent (a load after it, a
// destroy, finalizing): once they return, borrowed bytes are never read and
// a stream is never called again, while the player still ramps out.
TEST_F(ApiAssetsTest, NothingLentIsTouchedAfterTheCallThatEndsItsUse) {
  // Noise: many bytes a second, which the decoder keeps reading.
  const fixture::OggLink noise{44100, 2, Noise(44100 * 6, 5), {}};
  const std::string path = dir_.Path("long.ogg");
  ASSERT_TRUE(fixture::WriteOggVorbis(path, {noise}));
  const std::string other = ToneFile(dir_, "other.ogg", 44100, 2, 1.0, {550.0}, {0.5f});
  const std::wstring wideOther = widepath::WidePathFromBytes(other);
  const std::string bytes = ReadAll(path);
  const struct {
    const char* name;
    std::function<void(PlayerHandle)> end;
  } ends[] = {
      {"a load after it", [&](PlayerHandle p) { EXPECT_NE(api_.VorbisPlayer_LoadFile(p, wideOther.c_str()), 0); }},
      {"destroy", [&](PlayerHandle p) { api_.VorbisPlayer_Destroy(p); }},
      {"finalize", [&](PlayerHandle) { api_.Vorbis_FinalizeAll(); }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    // Borrowed memory, made unreadable as soon as the call returns.
    {
      Poisonable lent(bytes);
      ASSERT_NE(lent.mapped, MAP_FAILED);
      Start("lent.wav", "4");
      PlayerHandle p = api_.VorbisPlayer_Create();
      ASSERT_NE(api_.VorbisPlayer_LoadMemory(p, lent.mapped, static_cast<int64_t>(lent.size), 0), 0)
          << api_.Vorbis_GetLastError();
      api_.VorbisPlayer_Play(p);
      WaitFor([&] { return api_.VorbisPlayer_GetPositionMs(p) >= 500; });
      end.end(p);
      ASSERT_TRUE(lent.Poison());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      api_.Vorbis_FinalizeAll();
    }
    // A stream whose reads are so slow that the decoder is inside one most
    // of the time, and still reading when the call comes.
    Stream stream;
    stream.bytes = &bytes;
    stream.readDelay = std::chrono::milliseconds(20);
    Start("stream.wav", "8");
    PlayerHandle p = api_.VorbisPlayer_Create();
    ASSERT_NE(api_.VorbisPlayer_LoadCallbacks(p, &kStreamIo, &stream), 0) << api_.Vorbis_GetLastError();
    api_.VorbisPlayer_Play(p);
    WaitFor([&] { return api_.VorbisPlayer_GetPositionMs(p) >= 300; });
    EXPECT_EQ(stream.closes, 0);
    end.end(p);
    stream.over = true;
    EXPECT_EQ(stream.closes, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    api_.Vorbis_FinalizeAll();
    EXPECT_EQ(stream.callsAfter, 0);
    EXPECT_EQ(stream.closes, 1);
  }
}

// A stream handed over is closed once, within the call, whenever the call
// fails; the error names why.
TEST_F(ApiAssetsTest, AStreamIsClosedWithinAFailedCall) {
  const std::string text = "just some text, not audio\n";
  const std::string damaged = BadBytesCases()[4].make(ReadAll(ToneFile(dir_, "good.ogg", 44100, 2, 1.0, {440.0}, {0.5f})));
  Start("fail.wav");
  ASSERT_NE(api_.VorbisSePool_Init(2), 0);
  PlayerHandle p = api_.VorbisPlayer_Create();
  VorbisIoCallbacks noTell = kStreamIo;
  noTell.tell = nullptr;
  const auto made = reinterpret_cast<PlayerHandle>(uintptr_t{999999});
  const struct {
    const char* name;
    const std::string* bytes;
    std::function<int32_t(Stream&)> call;
    std::string error;
  } cases[] = {
      {"made-up handle", &text, [&](Stream& s) { return api_.VorbisPlayer_LoadCallbacks(made, &kStreamIo, &s); },
       "VorbisPlayer_LoadCallbacks: unknown or destroyed player handle"},
      {"no tell", &text, [&](Stream& s) { return api_.VorbisPlayer_LoadCallbacks(p, &noTell, &s); },
       "VorbisPlayer_LoadCallbacks: a read, seek or tell callback is missing"},
      {"not Ogg", &text, [&](Stream& s) { return api_.VorbisPlayer_LoadCallbacks(p, &kStreamIo, &s); },
       "VorbisPlayer_LoadCallbacks: cannot load the caller's stream: not an Ogg file"},
      {"damaged headers", &damaged, [&](Stream& s) { return api_.VorbisPlayer_LoadCallbacks(p, &kStreamIo, &s); },
       "VorbisPlayer_LoadCallbacks: cannot load the caller's stream: damaged Vorbis headers"},
      {"SE not Ogg", &text, [&](Stream& s) { return api_.VorbisSePool_PlayCallbacks(&kStreamIo, &s, nullptr) > 0; },
       "VorbisSePool_PlayCallbacks: cannot play the caller's stream: not an Ogg file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.bytes = c.bytes;
    EXPECT_EQ(c.call(s), 0);
    EXPECT_EQ(api_.Vorbis_GetLastError(), c.error);
    EXPECT_EQ(s.closes, 1);
  }
  // Memory: refused as the file is, with the reason.
  EXPECT_EQ(api_.VorbisPlayer_LoadMemory(p, text.data(), static_cast<int64_t>(text.size()), 0), 0);
  EXPECT_EQ(std::string(api_.Vorbis_GetLastError()),
            "VorbisPlayer_LoadMemory: cannot load the data given (26 bytes): not an Ogg file");
  EXPECT_EQ(api_.VorbisPlayer_LoadMemory(p, nullptr, 10, 1), 0);
  EXPECT_EQ(std::string(api_.Vorbis_GetLastError()), "VorbisPlayer_LoadMemory: no data given");
  EXPECT_EQ(api_.VorbisSePool_PlayMemory(text.data(), -1, nullptr), -1);
  EXPECT_EQ(std::string(api_.Vorbis_GetLastError()), "VorbisSePool_PlayMemory: a negative byte count (-1)");
  api_.Vorbis_FinalizeAll();
  // Not initialised: closed all the same.
  Stream late;
  late.bytes = &text;
  EXPECT_EQ(api_.VorbisPlayer_LoadCallbacks(p, &kStreamIo, &late), 0);
  EXPECT_EQ(late.closes, 1);
}

}  // namespace
}  // namespace rvz_test
