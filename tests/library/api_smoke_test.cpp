// The built ravozezuz.dll through its exports, with the wav output
// capturing what a device would have played.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "api_binding.h"
#include "library_test_support.h"
#include "wav_capture.h"
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"

namespace rvz_test {
namespace {

bool Printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

TEST(ApiSmokeTest, PlaysThroughTheExportsIntoAWavFile) {
  TempDir dir;
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  EXPECT_NE(std::wstring(api.Vorbis_GetVersionString()), L"");
  const std::wstring build = api.Vorbis_GetBuildInfo();
  EXPECT_NE(build.find(L"libvorbis 1."), std::wstring::npos);
  EXPECT_NE(build.find(L"soxr 0."), std::wstring::npos);
  EXPECT_NE(build.find(L"outputs pipewire, pulse, alsa, null, wav"), std::wstring::npos);

  // Before init, nothing works but nothing breaks.
  EXPECT_EQ(api.VorbisPlayer_Create(), nullptr);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisPlayer_Create: the library is not initialised");
  EXPECT_EQ(api.VorbisSePool_Play(L"x.ogg", 1.0f), -1);

  const struct {
    const char* audio;
    std::string error;
  } badChoices[] = {
      {"no_such_output", "Vorbis_InternalInit: RAVOZEZUZ_AUDIO=\"no_such_output\" names no sound output "
                         "(one of pipewire, pulse, alsa, null, wav:PATH)"},
      {"pipewire:7", "Vorbis_InternalInit: no sound output: pipewire: the argument is a period in frames, "
                     "16 to 8192; set RAVOZEZUZ_AUDIO=null to run without sound"},
      {"wav", "Vorbis_InternalInit: no sound output: wav: no file named (use wav:PATH); "
              "set RAVOZEZUZ_AUDIO=null to run without sound"},
      {"wav:/no/such/folder/x.wav", "Vorbis_InternalInit: no sound output: wav: cannot write "
                                    "\"/no/such/folder/x.wav\": No such file or directory; "
                                    "set RAVOZEZUZ_AUDIO=null to run without sound"},
  };
  for (const auto& bad : badChoices) {
    setenv("RAVOZEZUZ_AUDIO", bad.audio, 1);
    EXPECT_EQ(api.Vorbis_InternalInit(), 0) << bad.audio;
    EXPECT_EQ(api.Vorbis_GetLastError(), bad.error);
  }

  const std::string capture = dir.Path("capture.wav");
  setenv("RAVOZEZUZ_AUDIO", ("wav:" + capture).c_str(), 1);
  setenv("RAVOZEZUZ_WAV_SPEED", "10", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  EXPECT_NE(api.VorbisSePool_Init(4), 0);

  const std::string bgm = ToneFile(dir, "bgm.ogg", 44100, 2, 4.0, {440.0}, {0.5f});
  const std::wstring wideBgm = widepath::WidePathFromBytes(bgm);
  const std::string se = ToneFile(dir, "se.ogg", 48000, 1, 0.05, {1000.0}, {0.5f});
  const std::wstring wideSe = widepath::WidePathFromBytes(se);
  PlayerHandle p = api.VorbisPlayer_Create();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(api.VorbisPlayer_LoadFile(p, wideBgm.c_str()), 0) << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisPlayer_GetSampleRate(p), 44100);
  EXPECT_EQ(api.VorbisPlayer_GetChannels(p), 2);
  EXPECT_GT(api.VorbisPlayer_GetBitrate(p), 0);
  EXPECT_EQ(api.VorbisPlayer_GetTotalMs(p), 4000);
  EXPECT_EQ(api.VorbisPlayer_GetTotalSamples(p), 4 * 44100);
  api.VorbisPlayer_SetVolume(p, 0.8f);
  EXPECT_FLOAT_EQ(api.VorbisPlayer_GetVolume(p), 0.8f);
  ASSERT_NE(api.VorbisPlayer_Play(p), 0);
  EXPECT_NE(api.VorbisPlayer_IsPlaying(p), 0);

  const int32_t handle = api.VorbisSePool_Play(wideSe.c_str(), 1.0f);
  EXPECT_GT(handle, 0) << api.Vorbis_GetLastError();
  EXPECT_GT(api.VorbisSePool_Play(wideSe.c_str(), 1.0f), handle);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (api.VorbisPlayer_GetPositionMs(p) < 600 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(api.VorbisPlayer_GetPositionMs(p), 600);
  // Paused, so that the output (ten times real time) cannot move on from
  // the target before it is read.
  api.VorbisPlayer_Pause(p, 1);
  EXPECT_NE(api.VorbisPlayer_IsPaused(p), 0);
  api.VorbisPlayer_SeekMs(p, 3000);
  EXPECT_EQ(api.VorbisPlayer_GetPositionMs(p), 3000);

  // Bad input: a path with a terminal escape and a stale handle.
  const std::wstring evil = widepath::WidePathFromBytes(dir.Path("\x1b[31mred\x07.ogg"));
  EXPECT_EQ(api.VorbisPlayer_LoadFile(p, evil.c_str()), 0);
  const std::string loadError = api.Vorbis_GetLastError();
  EXPECT_TRUE(Printable(loadError)) << loadError;
  EXPECT_NE(loadError.find("\\x1B[31mred\\x07.ogg\": file not found"), std::string::npos) << loadError;
  EXPECT_EQ(api.VorbisSePool_Play(evil.c_str(), 1.0f), -1);

  api.VorbisPlayer_Stop(p);
  api.VorbisPlayer_Destroy(p);
  api.VorbisPlayer_SetVolume(p, 0.5f);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisPlayer_SetVolume: unknown or destroyed player handle");
  EXPECT_EQ(api.VorbisPlayer_GetPositionMs(nullptr), 0);
  api.VorbisSePool_StopAll();
  api.VorbisSePool_Finalize();
  EXPECT_EQ(api.VorbisSePool_Play(wideSe.c_str(), 1.0f), -1);
  api.Vorbis_FinalizeAll();
  api.Vorbis_FinalizeAll();
  EXPECT_EQ(api.VorbisPlayer_IsPlaying(p), 0);

  // The capture: the BGM at 80 % (0.4 peak), with the SE on top at first.
  const std::vector<float> captured = ReadWav(capture);
  // Cut in 10 ms windows: the BGM alone peaks at 0.4 (80 % of 0.5); the SE
  // lifts some windows above that, whenever it reached the device.
  const size_t window = 480;
  int bgmWindows = 0;
  double loudest = 0;
  for (size_t at = 0; at + window <= captured.size() / 2; at += window) {
    const double peak = Peak(Channel(captured, 0, at, at + window));
    loudest = std::max(loudest, peak);
    if (std::fabs(peak - 0.4) < 0.02) ++bgmWindows;
  }
  EXPECT_GE(bgmWindows, 30);
  EXPECT_GT(loudest, 0.6);

  // SE handles stay unique across a new start of the library.
  setenv("RAVOZEZUZ_AUDIO", "null", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  ASSERT_NE(api.VorbisSePool_Init(1), 0);
  EXPECT_GT(api.VorbisSePool_Play(wideSe.c_str(), 1.0f), handle + 1);
  EXPECT_EQ(api.VorbisSePool_Stop(handle), 0);
  api.VorbisSePool_Finalize();
  api.Vorbis_FinalizeAll();
  dlclose(api.module);
}

// The frames the wav output has written to `path` so far (less what its
// writer still holds).
size_t WrittenFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
  return bytes > 58 ? (bytes - 58) / 8 : 0;
}

// The first frame at or after `from` where either channel is not silent.
size_t FirstSound(const std::vector<float>& stereo, size_t from) {
  for (size_t i = from * 2; i < stereo.size(); ++i) {
    if (stereo[i] != 0.0f) return i / 2;
  }
  return stereo.size() / 2;
}

// The longest run of frames in [from, to) where both channels are below
// 1e-4.
size_t LongestSilence(const std::vector<float>& stereo, size_t from, size_t to) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = from; i < to && i * 2 + 1 < stereo.size(); ++i) {
    const bool silent = std::fabs(stereo[i * 2]) < 1e-4f && std::fabs(stereo[i * 2 + 1]) < 1e-4f;
    run = silent ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

struct Schedule {
  std::wstring bgm, se;
  size_t seFrames = 0;   // the SE's length (at the mix rate)
  size_t bgmFrames = 0;  // how much of the BGM to keep
};

// What the wav output writes at RAVOZEZUZ_WAV_SPEED=`speed` for one
// schedule given through the exports: an SE alone; once it has ended, a
// short looping BGM, seeked before it plays.
std::vector<float> RenderSchedule(const Schedule& s, const TempDir& dir, const char* speed) {
  Api api;
  EXPECT_TRUE(Bind(api)) << dlerror();
  const std::string capture = dir.Path(std::string("speed-") + speed + ".wav");
  setenv("RAVOZEZUZ_AUDIO", ("wav:" + capture).c_str(), 1);
  setenv("RAVOZEZUZ_WAV_SPEED", speed, 1);
  EXPECT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  EXPECT_NE(api.VorbisSePool_Init(2), 0);
  PlayerHandle p = api.VorbisPlayer_Create();
  EXPECT_NE(api.VorbisPlayer_LoadFile(p, s.bgm.c_str()), 0) << api.Vorbis_GetLastError();
  api.VorbisPlayer_SetLoop(p, 1);
  api.VorbisPlayer_SeekMs(p, 300);
  EXPECT_GT(api.VorbisSePool_Play(s.se.c_str(), 1.0f), 0) << api.Vorbis_GetLastError();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (api.VorbisSePool_GetActiveCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t before = WrittenFrames(capture);
  EXPECT_NE(api.VorbisPlayer_Play(p), 0);
  // What the writer holds, the start, and then the BGM.
  const size_t enough = before + 2048 + 9600 + s.bgmFrames;
  while (WrittenFrames(capture) < enough && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  api.VorbisPlayer_Destroy(p);
  api.VorbisSePool_Finalize();
  api.Vorbis_FinalizeAll();
  unsetenv("RAVOZEZUZ_WAV_SPEED");
  dlclose(api.module);
  return ReadWav(capture);
}

// A render faster than real time waits for the decoders, the BGM's and the
// SE's, instead of mixing silence where they are behind: as fast as it goes,
// it writes the very samples it writes in real time.
TEST(ApiSmokeTest, TheWavOutputWritesTheSameAtAnySpeed) {
  TempDir dir;
  Schedule s;
  s.bgm = widepath::WidePathFromBytes(ToneFile(dir, "bgm.ogg", 44100, 2, 0.75, {440.0, 660.0}, {0.5f, 0.4f}));
  const std::string se = ToneFile(dir, "se.ogg", 48000, 2, 0.4, {1000.0, 1500.0}, {0.5f, 0.3f});
  s.se = widepath::WidePathFromBytes(se);
  s.seFrames = StraightDecode(se).size() / 2;
  s.bgmFrames = 72000;  // the seek's 450 ms to the end, then twice round

  const std::vector<float> real = RenderSchedule(s, dir, "1");
  for (const char* speed : {"0", "4"}) {
    SCOPED_TRACE(std::string("speed ") + speed);
    const std::vector<float> fast = RenderSchedule(s, dir, speed);
    const std::vector<float>* both[] = {&real, &fast};
    size_t seAt[2], bgmAt[2];
    for (int i = 0; i < 2; ++i) {
      seAt[i] = FirstSound(*both[i], 0);
      bgmAt[i] = FirstSound(*both[i], seAt[i] + s.seFrames);
      ASSERT_LE((bgmAt[i] + s.bgmFrames) * 2, both[i]->size()) << (i == 0 ? "real time" : "fast");
    }
    const auto same = [&](const size_t at[2], size_t frames) {
      for (size_t f = 0; f < frames * 2; ++f) {
        if (real[at[0] * 2 + f] != fast[at[1] * 2 + f]) return ::testing::AssertionFailure() << "frame " << f / 2;
      }
      return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(same(seAt, s.seFrames)) << "the SE";
    EXPECT_TRUE(same(bgmAt, s.bgmFrames)) << "the BGM";
    // No dropout where either sounds (3 ms), past the BGM's first ramp.
    EXPECT_LT(LongestSilence(fast, seAt[1], seAt[1] + s.seFrames - 480), 144u);
    EXPECT_LT(LongestSilence(fast, bgmAt[1] + 480, bgmAt[1] + s.bgmFrames), 144u);
  }
}

// The exports that steer SE voices: failing softly with their texts, and a
// stinger asked for a clock sample landing on exactly that frame of what
// the device gets, at its pitch.
TEST(ApiSmokeTest, SteeredSeVoicesThroughTheExports) {
  TempDir dir;
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  ASSERT_NE(api.VorbisSePool_PlayEx, nullptr);
  const std::string se = ToneFile(dir, "se.ogg", 48000, 2, 1.0, {1000.0, 1000.0}, {0.5f, 0.5f});
  const std::wstring wideSe = widepath::WidePathFromBytes(se);
  EXPECT_EQ(api.VorbisSePool_PlayEx(wideSe.c_str(), nullptr), -1);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisSePool_PlayEx: the library is not initialised");
  EXPECT_EQ(api.VorbisSePool_SetPitch(1, 2.0f), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisSePool_SetPitch: the library is not initialised");
  EXPECT_EQ(api.Vorbis_SetBgmMasterVolume(0.5f), 0);

  const std::string capture = dir.Path("capture.wav");
  setenv("RAVOZEZUZ_AUDIO", ("wav:" + capture).c_str(), 1);
  setenv("RAVOZEZUZ_WAV_SPEED", "4", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisSePool_SetVolume(1, 0.5f), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()),
            "VorbisSePool_SetVolume: the SE pool is not running (VorbisSePool_Init has not succeeded)");
  ASSERT_NE(api.VorbisSePool_Init(1), 0);
  constexpr int64_t kStart = 48000;  // a second in: far ahead of what is mixed
  const VorbisSePlayOptions stinger{0.8f, 0.0f, 2.0f, 5, kStart};
  const int32_t handle = api.VorbisSePool_PlayEx(wideSe.c_str(), &stinger);
  ASSERT_GT(handle, 0) << api.Vorbis_GetLastError();
  const VorbisSePlayOptions minor{1.0f, 0.0f, 1.0f, 4, 0};
  EXPECT_EQ(api.VorbisSePool_PlayEx(wideSe.c_str(), &minor), -1);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisSePool_PlayEx: every voice sounds with a priority above 4");
  EXPECT_EQ(api.VorbisSePool_PlayEx(nullptr, nullptr), -1);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisSePool_PlayEx: no path given");
  EXPECT_EQ(api.VorbisSePool_SetPan(handle + 1, 0.5f), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()),
            "VorbisSePool_SetPan: no sounding voice has handle " + std::to_string(handle + 1));
  EXPECT_EQ(api.VorbisSePool_SetPitch(handle, 99.0f), 1);  // 4 at most
  EXPECT_EQ(api.VorbisSePool_SetMasterVolume(0.5f), 1);
  EXPECT_EQ(api.Vorbis_SetBgmMasterVolume(0.5f), 1);
  // Stopped while it plays (it lasts 250 ms at pitch 4): heard fading out.
  while (WrittenFrames(capture) < kStart + 4800) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(api.VorbisSePool_StopFade(handle, 20), 1);
  const int64_t stoppedBy = static_cast<int64_t>(WrittenFrames(capture)) + 48000 / 5;
  api.Vorbis_FinalizeAll();

  const std::vector<float> heard = ReadWav(capture);
  ASSERT_EQ(FirstSound(heard, 0), static_cast<size_t>(kStart));
  // Set before it started: it starts at pitch 4 and volume 0.8 x 0.5.
  const std::vector<float> left = Channel(heard, 0, kStart + 480, kStart + 4800);
  EXPECT_NEAR(EstimateFrequency(left, 48000), 4000.0, 5.0);
  EXPECT_NEAR(Peak(left), 0.5 * 0.8 * Peak(Channel(StraightDecode(se), 0)), 0.02);
  EXPECT_EQ(Peak(Channel(heard, 0, static_cast<size_t>(stoppedBy))), 0.0);
  unsetenv("RAVOZEZUZ_AUDIO");
  unsetenv("RAVOZEZUZ_WAV_SPEED");
}

// A machine with no sound output at all: nothing listens where PipeWire's
// and PulseAudio's clients look, and ALSA has no PCM.
struct NoSoundSystem {
  explicit NoSoundSystem(TempDir& dir) {
    std::ofstream(dir.Path("asound.conf")) << "# no PCM at all\n";
    setenv("PIPEWIRE_REMOTE", dir.Path("no-daemon/pipewire-0").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir.Path("no-server/native")).c_str(), 1);
    setenv("ALSA_CONFIG_PATH", dir.Path("asound.conf").c_str(), 1);
    unsetenv("RAVOZEZUZ_AUDIO");
  }
  ~NoSoundSystem() {
    for (const char* name : {"PIPEWIRE_REMOTE", "PULSE_SERVER", "ALSA_CONFIG_PATH", "RAVOZEZUZ_AUDIO"}) unsetenv(name);
  }
};

// Something listening on a socket, with no sound server behind it: it hangs
// up on every client at once, or (holding) keeps them waiting for an answer
// until HangUp.
class ServerSocket {
 public:
  enum Mode { kHangsUp, kHolds };
  ServerSocket(const std::string& path, Mode mode) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd_, 8), 0);
    thread_ = std::thread([this, mode] {
      for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) {
        std::lock_guard lock(mutex_);
        if (mode == kHolds && !hungUp_) {
          held_.push_back(client);
        } else {
          close(client);
        }
      }
    });
  }
  void HangUp() {
    std::lock_guard lock(mutex_);
    hungUp_ = true;
    for (int client : held_) close(client);
    held_.clear();
  }
  ~ServerSocket() {
    shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    HangUp();
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;  // under mutex_
  bool hungUp_ = false;    // under mutex_
};

const std::string kNoOutput = "no sound output: pipewire: no PipeWire daemon answers, pulse: cannot connect";

// With RAVOZEZUZ_AUDIO unset and no sound server listening, the outputs are
// opened by Vorbis_InternalInit itself, which fails saying why; once an
// output opens, the library starts as usual.
TEST(ApiSmokeTest, WithNoSoundSystemInternalInitFailsSayingWhy) {
  TempDir dir;
  NoSoundSystem none(dir);
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  EXPECT_EQ(api.Vorbis_InternalInit(), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("Vorbis_InternalInit: " + kNoOutput, 0), 0u)
      << api.Vorbis_GetLastError();
  EXPECT_NE(std::string(api.Vorbis_GetLastError()).find("set RAVOZEZUZ_AUDIO=null"), std::string::npos);
  EXPECT_EQ(api.VorbisPlayer_Create(), nullptr);

  setenv("RAVOZEZUZ_AUDIO", "null", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  const std::wstring bgm = widepath::WidePathFromBytes(ToneFile(dir, "bgm.ogg", 44100, 2, 1.0, {440.0}, {0.5f}));
  PlayerHandle p = api.VorbisPlayer_Create();
  EXPECT_NE(api.VorbisPlayer_LoadFile(p, bgm.c_str()), 0) << api.Vorbis_GetLastError();
  api.VorbisPlayer_Destroy(p);
  api.Vorbis_FinalizeAll();
  dlclose(api.module);
}

// Where a server's socket answers, the outputs are tried while the caller
// goes on. When none opens after all, the first call that needs the mix
// fails saying why, a bad file is still told as such, and nothing hangs or
// leaks.
TEST(ApiSmokeTest, WhenTheListeningServerFailsTheFirstCallThatNeedsTheMixSaysWhy) {
  TempDir dir;
  NoSoundSystem none(dir);
  ServerSocket server(dir.Path("native"), ServerSocket::kHangsUp);
  setenv("PULSE_SERVER", ("unix:" + dir.Path("native")).c_str(), 1);
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  EXPECT_NE(api.VorbisSePool_Init(8), 0);
  PlayerHandle p = api.VorbisPlayer_Create();
  ASSERT_NE(p, nullptr);

  const std::wstring missing = widepath::WidePathFromBytes(dir.Path("missing.ogg"));
  EXPECT_EQ(api.VorbisPlayer_LoadFile(p, missing.c_str()), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("VorbisPlayer_LoadFile: cannot load \"", 0), 0u)
      << api.Vorbis_GetLastError();
  const std::wstring bgm = widepath::WidePathFromBytes(ToneFile(dir, "bgm.ogg", 44100, 2, 1.0, {440.0}, {0.5f}));
  EXPECT_EQ(api.VorbisSePool_Play(bgm.c_str(), 1.0f), -1);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("VorbisSePool_Play: " + kNoOutput, 0), 0u);
  EXPECT_EQ(api.VorbisPlayer_LoadFile(p, bgm.c_str()), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("VorbisPlayer_LoadFile: " + kNoOutput, 0), 0u)
      << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisPlayer_Create(), nullptr);
  EXPECT_EQ(api.VorbisSePool_GetActiveCount(), 0);
  api.VorbisPlayer_Destroy(p);
  EXPECT_EQ(api.VorbisPlayer_Play(p), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisPlayer_Play: unknown or destroyed player handle");
  api.VorbisSePool_Finalize();
  api.Vorbis_FinalizeAll();
  dlclose(api.module);
}

// While the output is still opening (the server keeps it waiting), a player
// takes its file and settings at once: the load opens the file and refuses
// one that cannot play, the queries answer from it; the first call that
// needs the mix waits for the output and, when none opens, says why.
TEST(ApiSmokeTest, WhileTheOutputOpensAPlayerTakesItsFileAndSettingsAtOnce) {
  TempDir dir;
  const std::wstring bgm = widepath::WidePathFromBytes(ToneFile(dir, "bgm.ogg", 44100, 2, 1.0, {440.0}, {0.5f}));
  std::ofstream(dir.Path("not.ogg")) << "not a Vorbis file";
  const std::wstring bad = widepath::WidePathFromBytes(dir.Path("not.ogg"));
  NoSoundSystem none(dir);
  ServerSocket server(dir.Path("native"), ServerSocket::kHolds);
  setenv("PULSE_SERVER", ("unix:" + dir.Path("native")).c_str(), 1);
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  PlayerHandle p = api.VorbisPlayer_Create();
  ASSERT_NE(p, nullptr);

  EXPECT_EQ(api.VorbisPlayer_LoadFile(p, bad.c_str()), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("VorbisPlayer_LoadFile: cannot load \"", 0), 0u)
      << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisPlayer_GetSampleRate(p), 0) << "nothing loaded yet";
  ASSERT_NE(api.VorbisPlayer_LoadFile(p, bgm.c_str()), 0) << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisPlayer_GetSampleRate(p), 44100);
  EXPECT_EQ(api.VorbisPlayer_GetChannels(p), 2);
  EXPECT_GT(api.VorbisPlayer_GetBitrate(p), 0);
  EXPECT_EQ(api.VorbisPlayer_GetTotalSamples(p), 44100);
  EXPECT_EQ(api.VorbisPlayer_GetTotalMs(p), 1000);
  EXPECT_EQ(api.VorbisPlayer_GetPositionMs(p), 0);
  EXPECT_EQ(api.VorbisPlayer_IsPlaying(p), 0);
  struct Setting {
    float given, kept;
  };
  for (const Setting volume : {Setting{1.5f, 1.0f}, Setting{NAN, 0.0f}, Setting{0.8f, 0.8f}}) {
    EXPECT_NE(api.VorbisPlayer_SetVolume(p, volume.given), 0);
    EXPECT_EQ(api.VorbisPlayer_GetVolume(p), volume.kept) << volume.given;
  }
  for (const Setting pan : {Setting{-2.0f, -1.0f}, Setting{NAN, 0.0f}, Setting{0.25f, 0.25f}}) {
    EXPECT_NE(api.VorbisPlayer_SetPan(p, pan.given), 0);
    EXPECT_EQ(api.VorbisPlayer_GetPan(p), pan.kept) << pan.given;
  }
  EXPECT_NE(api.VorbisPlayer_SetMute(p, 1), 0);
  EXPECT_EQ(api.VorbisPlayer_IsMuted(p), 1);
  EXPECT_NE(api.VorbisPlayer_SetLoop(p, 1), 0);

  server.HangUp();
  EXPECT_EQ(api.VorbisPlayer_Play(p), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()).rfind("VorbisPlayer_Play: " + kNoOutput, 0), 0u)
      << api.Vorbis_GetLastError();
  EXPECT_EQ(api.VorbisPlayer_GetSampleRate(p), 0);
  api.VorbisPlayer_Destroy(p);
  api.Vorbis_FinalizeAll();
  dlclose(api.module);
}

// Ctrl+C and SIGTERM belong to the program that loads the library: the
// audio output must not take them over. (The host may have inherited them
// ignored, as a job started with & from a script does.)
TEST(ApiSmokeTest, StartingTheOutputLeavesTheHostsSignalsAlone) {
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  const int signals[] = {SIGINT, SIGTERM, SIGPIPE};
  struct sigaction before[std::size(signals)]{};
  for (size_t i = 0; i < std::size(signals); ++i) ASSERT_EQ(sigaction(signals[i], nullptr, &before[i]), 0);
  setenv("RAVOZEZUZ_AUDIO", "null", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  for (size_t i = 0; i < std::size(signals); ++i) {
    struct sigaction after{};
    ASSERT_EQ(sigaction(signals[i], nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << "signal " << signals[i];
  }
  api.Vorbis_FinalizeAll();
  dlclose(api.module);
}

// The exports for loops and starts on the sample, bound by name beside the
// 35.
#define CLOCK_EXPORTS(X) \
  X(VorbisPlayer_SetLoopRegion) X(VorbisPlayer_GetLoopRegion) X(Vorbis_GetMixClockSamples) \
  X(Vorbis_GetMixRate) X(VorbisPlayer_PlayAtClockSample)
struct ClockApi {
#define CLOCK_FIELD(name) name##_Fn* name = nullptr;
  CLOCK_EXPORTS(CLOCK_FIELD)
#undef CLOCK_FIELD
};

bool BindClock(void* module, ClockApi& api) {
  bool all = true;
#define CLOCK_BIND(name)                                         \
  api.name = reinterpret_cast<name##_Fn*>(dlsym(module, #name)); \
  all = all && api.name != nullptr;
  CLOCK_EXPORTS(CLOCK_BIND)
#undef CLOCK_BIND
  return all;
}

// Through the exports, heard through the wav output, whose first frame is
// mix clock sample 0: a player started at a clock sample sounds from that
// very frame of the file, at full gain; loop regions are read back and
// refused outside the file.
TEST(ApiSmokeTest, APlayerStartedAtAClockSampleSoundsFromThatFrameOfTheWav) {
  TempDir dir;
  Api api;
  ASSERT_TRUE(Bind(api)) << dlerror();
  ClockApi clock;
  ASSERT_TRUE(BindClock(api.module, clock)) << dlerror();
  EXPECT_EQ(clock.Vorbis_GetMixClockSamples(), -1);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "Vorbis_GetMixClockSamples: the library is not initialised");
  EXPECT_EQ(clock.Vorbis_GetMixRate(), 0);

  const std::string capture = dir.Path("clock.wav");
  setenv("RAVOZEZUZ_AUDIO", ("wav:" + capture).c_str(), 1);
  setenv("RAVOZEZUZ_WAV_SPEED", "1", 1);
  ASSERT_NE(api.Vorbis_InternalInit(), 0) << api.Vorbis_GetLastError();
  ASSERT_EQ(clock.Vorbis_GetMixRate(), 48000);
  const std::wstring first = widepath::WidePathFromBytes(ToneFile(dir, "a.ogg", 48000, 2, 2.0, {440.0}, {0.4f}));
  const std::string secondPath = CosineFile(dir, "b.ogg", 48000, 500);
  const std::wstring second = widepath::WidePathFromBytes(secondPath);
  PlayerHandle a = api.VorbisPlayer_Create();
  PlayerHandle b = api.VorbisPlayer_Create();
  EXPECT_EQ(clock.VorbisPlayer_PlayAtClockSample(b, 0), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisPlayer_PlayAtClockSample: no file is loaded");
  ASSERT_NE(api.VorbisPlayer_LoadFile(a, first.c_str()), 0) << api.Vorbis_GetLastError();
  ASSERT_NE(api.VorbisPlayer_LoadFile(b, second.c_str()), 0) << api.Vorbis_GetLastError();

  int64_t start = -5, end = -5;
  ASSERT_EQ(clock.VorbisPlayer_GetLoopRegion(a, &start, &end), 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 96000);
  EXPECT_EQ(clock.VorbisPlayer_SetLoopRegion(a, 4800, 96001), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()),
            "VorbisPlayer_SetLoopRegion: the region [4800, 96001) does not lie inside the file's 96000 samples "
            "(-1, -1: the tags')");
  EXPECT_EQ(clock.VorbisPlayer_SetLoopRegion(nullptr, 0, 1), 0);
  EXPECT_EQ(std::string(api.Vorbis_GetLastError()), "VorbisPlayer_SetLoopRegion: null player handle");
  EXPECT_EQ(clock.VorbisPlayer_SetLoopRegion(a, 4800, 48000), 1);
  ASSERT_EQ(clock.VorbisPlayer_GetLoopRegion(a, &start, nullptr), 1);
  EXPECT_EQ(start, 4800);
  EXPECT_EQ(clock.VorbisPlayer_SetLoopRegion(a, -1, -1), 1);
  ASSERT_EQ(clock.VorbisPlayer_GetLoopRegion(a, &start, &end), 1);
  EXPECT_EQ(end, 96000);

  // The first on the left only, the second on the right only.
  api.VorbisPlayer_SetPan(a, -1.0f);
  api.VorbisPlayer_SetPan(b, 1.0f);
  ASSERT_NE(api.VorbisPlayer_Play(a), 0);
  const int64_t now = clock.Vorbis_GetMixClockSamples();
  EXPECT_GE(now, 0);
  const int64_t at = now + 24000;  // half a second on
  ASSERT_EQ(clock.VorbisPlayer_PlayAtClockSample(b, at), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clock.Vorbis_GetMixClockSamples() < at + 9600 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  api.Vorbis_FinalizeAll();

  const std::vector<float> captured = ReadWav(capture);
  const std::vector<float> file = StraightDecode(secondPath);
  ASSERT_GE(captured.size() / 2, static_cast<size_t>(at + 9600));
  size_t heardFrom = 0;
  while (heardFrom < captured.size() / 2 && captured[2 * heardFrom + 1] == 0.0f) ++heardFrom;
  EXPECT_EQ(heardFrom, static_cast<size_t>(at));
  double worst = 0;
  for (size_t i = 0; i < 9600; ++i) {
    worst = std::max(worst, std::fabs(double{captured[2 * (static_cast<size_t>(at) + i) + 1]} - file[2 * i + 1]));
  }
  EXPECT_EQ(worst, 0.0) << "the file itself, from its first frame";
  EXPECT_GT(Peak(Channel(captured, 0, 0, static_cast<size_t>(at))), 0.3) << "the first played meanwhile";
  dlclose(api.module);
}

}  // namespace
}  // namespace rvz_test
