// The engine: the calls that change what the mixer (mix/mixer.h) mixes,
// each taking the mix lock as briefly as it can. Adding and removing BGM
// voices, loading their files (opened before the lock is taken), and the
// SE pool. Nothing here renders.
//
// Offline rendering (no audio device), for tests and benchmarks:
//
//   auto mixer = rvz::CreateMixer({.mixRate = 48000, .decoderThreads = false});
//   rvz::BgmVoice* bgm = rvz::AddPlayer(*mixer);
//   std::string error;
//   rvz::LoadPlayerFile(*mixer, *bgm, "/path/bgm.ogg", error);
//   rvz::PlayerPlay(*bgm);                                // bgm_voice.h
//   std::vector<float> out(2 * 4800);
//   rvz::RenderMix(*mixer, out.data(), 4800);             // mixer.h: 100 ms, stereo
//   rvz::RemovePlayer(*mixer, bgm);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "mix/mixer.h"

namespace rvz {

// A new BGM voice, mixed from now on; owned by the engine.
BgmVoice* AddPlayer(Mixer& e);
// Stops mixing the voice and frees it.
void RemovePlayer(Mixer& e, BgmVoice* p);
struct Reaper;
// Opens a file for the voice and swaps it in under the mix lock. With
// `reaper`, the decoder thread of the file before is left to it, and so is
// the file itself, freed once heard ramping out (else the next load frees it).
bool LoadPlayerFile(Mixer& e, BgmVoice& p, const std::string& path, std::string& error,
                    Reaper* reaper = nullptr);
// The same with a file opened before (OpenBgmFile, bgm_voice.h).
bool LoadPlayerFile(Mixer& e, BgmVoice& p, std::shared_ptr<BgmStream> opened, std::string& error,
                    Reaper* reaper = nullptr);
// Stops every voice's decoder thread (before the output closes: a decoder
// tells the output when a start's first frames are ready).
void StopDecoders(Mixer& e);
// Frees every voice and stops the SE worker; the engine stays usable.
void ClearMixer(Mixer& e);

// Why SE calls fail before VorbisSePool_Init succeeded.
inline constexpr const char* kSePoolNotRunning =
    "the SE pool is not running (VorbisSePool_Init has not succeeded)";

// The SE pool, each call taking the mix lock as it needs. Each returns
// false (or -1) with `error` on failure.
// Started again while some of its voices sound, those fade out beside the
// new pool's and, with `reaper`, leave the mix once heard silent (without
// it, at the next start or finalize).
bool SePoolInit(Mixer& e, int32_t voiceCount, std::string& error, Reaper* reaper = nullptr);
void SePoolFinalize(Mixer& e);
// Where a sound effect comes from: how its sample is found or decoded, and
// what an error text calls it.
struct SeSource {
  std::string name;  // "cannot play <name>: why"
  // The sample, from `cache` or decoded now (on the caller's thread); null
  // with `why` when it cannot be played. With `rest`, only the first
  // kSeFirstMs need be decoded now, the rest left there (GetSeSample).
  std::function<std::shared_ptr<const SeSample>(SeCache& cache, int mixRate, std::string& why, SeDecodeJob* rest)>
      decode;
};
// A file, cached by its path (GetSeSample).
SeSource SeFileSource(const std::string& path);
// Bytes from memory or a caller's stream (GetSeSample): borrowed bytes are
// read only within the play.
SeSource SeBytesSource(const SeOrigin& origin);

// Decodes (or finds in the cache) the sound before taking the lock. With
// decoder threads, only its first kSeFirstMs: the pool's worker decodes the
// rest while it plays. A handle, or -1 (also when every voice has a higher
// priority).
int32_t SePoolPlay(Mixer& e, const SeSource& source, const SePlayOptions& options, std::string& error);
int32_t SePoolPlay(Mixer& e, const std::string& path, float volume, std::string& error);
// False (nothing stops) while the pool is not running.
bool SePoolStop(Mixer& e, int32_t handle);
// Steering a sounding voice, every change ramped: false with `error` while
// the pool is not running or when no voice sounds with that handle.
// StopFade fades over `durationMs` (0 or less: the ramp), then frees it.
bool SePoolSetVolume(Mixer& e, int32_t handle, float volume, std::string& error);
bool SePoolSetPan(Mixer& e, int32_t handle, float pan, std::string& error);
bool SePoolSetPitch(Mixer& e, int32_t handle, float pitch, std::string& error);
bool SePoolStopFade(Mixer& e, int32_t handle, int32_t durationMs, std::string& error);
// On top of every SE voice's own volume, and of every BGM voice's, clamped
// as a volume; kept across a pool's re-init.
void SePoolSetMasterVolume(Mixer& e, float volume);
void SetBgmMasterVolume(Mixer& e, float volume);
void SePoolStopAll(Mixer& e);
// 0 while the pool is not running.
int32_t SePoolActiveCount(Mixer& e);

// How long what is taken out of the mix may take to be heard ramping down:
// the ramp and a device buffer or two.
inline constexpr std::chrono::milliseconds kFallSilentWait{100};

// Stops `players` and, with `se`, every SE voice. Returns the renders that
// may have begun before, for WaitUntilHeardSilent.
uint64_t FallSilent(Mixer& e, std::span<BgmVoice* const> players, bool se);
// Waits (until `deadline` at most) for a render after `renders` and for the
// listener to hear the players and (with `se`) the SE voices silent, so that
// freeing them then cannot click.
void WaitUntilHeardSilent(Mixer& e, std::span<BgmVoice* const> players, bool se, uint64_t renders,
                          std::chrono::steady_clock::time_point deadline);

// Work handed off the callers' threads, so that no call waits for the
// listener or for a thread: voices heard ramping down before they leave the
// mix, decoder threads joined, a pool's voices freed. Done in order, on a
// thread of its own started with the first job. The mixer must outlive it.
struct Reaper {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;  // under mutex
  bool quit = false;                       // under mutex
  std::thread thread;
  Reaper() = default;
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;
  ~Reaper();
};
// Does what is left and ends the thread; the reaper can be used again.
void FinishReaper(Reaper& r);

// Stops the voice and returns: the reaper takes it out of the mix once the
// listener has heard it ramp down, and frees it.
void RemovePlayerLater(Mixer& e, Reaper& r, BgmVoice* p);
// SePoolFinalize as seen from outside at once (the pool stops, its voices
// ramp down); the reaper frees the voices once they are heard silent.
void SePoolFinalizeLater(Mixer& e, Reaper& r);

}  // namespace rvz
