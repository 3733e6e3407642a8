// The sample player's 35 exports: argument checks and error texts around
// the engine's own functions (the state they share: api_state.h). Every
// export that touches the library's state holds g_apiLock throughout, so
// any thread may call any export at any time; the audio and decoder threads
// never take it.
#include "api_state.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_info.h"
#include "engine.h"
#include "base/last_error.h"
#include "base/module_pin.h"
#include "output/output.h"
#include "ravozezuz/wide_path.h"

namespace {

using namespace rvz_api;

// This module's own reference to itself while initialised: a host that
// unloads it without Vorbis_FinalizeAll leaves it mapped for the threads
// still running in it.
void* g_moduleHold = nullptr;

// A finalized library finishing off the caller's thread (FinishLater), with
// the module's hold it took along (under g_apiLock, but at exit).
std::thread g_finishing;
void* g_finishingHold = nullptr;
bool g_waitsAtExit = false;

uintptr_t g_nextPlayerId = 1;  // never reused, even across FinalizeAll (under g_apiLock)
int32_t g_nextSeHandle = 1;    // likewise

// Opens the output and starts mixing through it (on the opening thread, or
// the caller's).
void OpenAndStart(Library& lib, int32_t nextSeHandle) {
  lib.backend = rvz::OpenOutput(&lib.device, lib.noOutput);
  if (!lib.backend) return;
  lib.mixer = rvz::CreateMixer({lib.device.mixRate, true});
  lib.mixer->sePool.nextHandle = nextSeHandle;
  lib.backend->start(&lib.device, lib.mixer.get());
}

// A finalized library's last steps: what it ramped down heard silent, its
// threads ended, its output closed, everything freed.
void Finish(Library* lib, const std::vector<rvz::BgmVoice*>& players, uint64_t renders,
            std::chrono::steady_clock::time_point deadline) {
  rvz::Mixer& mixer = *lib->mixer;
  rvz::WaitUntilHeardSilent(mixer, players, true, renders, deadline);
  rvz::FinishReaper(lib->reaper);
  rvz::StopDecoders(mixer);
  lib->backend->close(&lib->device);
  rvz::ClearMixer(mixer);
  delete lib;
}

void JoinFinishing() {
  if (g_finishing.joinable()) g_finishing.join();
}

// Waits for the last finalized library, and lets its hold go.
void DoneFinishing() {
  JoinFinishing();
  rvz::ReleaseModule(std::exchange(g_finishingHold, nullptr));
}

// Finish on a thread of its own, where the output plays on what it was
// given while the host winds down: the caller goes on at once (or unloads
// the library, which the hold keeps mapped), and the process, when it
// exits, waits for the thread, so that the last ramp is still heard.
void FinishLater(Library* lib, std::vector<rvz::BgmVoice*> players, uint64_t renders,
                 std::chrono::steady_clock::time_point deadline, void* hold) {
  DoneFinishing();
  // Registered now, so it runs before what the library set up earlier is
  // torn down at exit; tied to this module, so an unload runs it too.
  if (!std::exchange(g_waitsAtExit, true)) std::atexit(JoinFinishing);
  g_finishingHold = hold;
  g_finishing = std::thread([lib, players = std::move(players), renders, deadline] {
    Finish(lib, players, renders, deadline);
  });
}

}  // namespace

extern "C" {

int32_t Vorbis_InternalInit(void) {
  std::lock_guard apiLock(g_apiLock);
  if (g_library) return 1;
  // A library finalized a moment ago closes its output first.
  DoneFinishing();
  auto lib = std::make_unique<Library>();
  // Before the output's thread starts: taking the hold waits for the
  // dynamic loader, which that thread keeps busy loading a client library.
  void* hold = rvz::HoldThisModule();
  if (rvz::OutputNamed() || !rvz::DefaultOutputAnswers()) {
    // The user's own choice, or with no sound server listening the outputs
    // that need none, are opened at once: an output that cannot open is
    // this call's failure.
    OpenAndStart(*lib, g_nextSeHandle);
    if (!lib->backend) {
      rvz::ReleaseModule(hold);
      Fail("Vorbis_InternalInit", lib->noOutput);
      return 0;
    }
  } else {
    Library& opening = *lib;
    lib->opening = std::thread([&opening, next = g_nextSeHandle] {
      OpenAndStart(opening, next);
      opening.opened.store(true);
    });
  }
  g_library = lib.release();
  g_moduleHold = hold;
  return 1;
}

void Vorbis_FinalizeAll(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) return;
  if (!WaitForOutput(*g_library)) {
    delete g_library;
    g_library = nullptr;
    rvz::ReleaseModule(g_moduleHold);
    g_moduleHold = nullptr;
    return;
  }
  // Ramp down what still sounds, all at once; once that is heard, what was
  // handed off is done (quickly: it is silent too) and the device closes:
  // after that nothing mixes any more.
  Library* lib = std::exchange(g_library, nullptr);
  void* hold = std::exchange(g_moduleHold, nullptr);
  rvz::Mixer& mixer = *lib->mixer;
  g_nextSeHandle = mixer.sePool.nextHandle;  // no SE starts any more
  std::vector<rvz::BgmVoice*> players;
  for (auto& [id, p] : lib->players) players.push_back(p);
  const uint64_t renders = rvz::FallSilent(mixer, players, true);
  // What the caller lent is read no more once this returns (the ramp down
  // plays what is decoded).
  for (rvz::BgmVoice* p : players) EndUse(p->stream);
  const auto deadline = std::chrono::steady_clock::now() + rvz::kFallSilentWait;
  if (lib->backend->closesLater && hold) {
    FinishLater(lib, std::move(players), renders, deadline, hold);
    return;
  }
  Finish(lib, players, renders, deadline);
  // Last: the host's own reference keeps the module loaded while this
  // returns.
  rvz::ReleaseModule(hold);
}

const wchar_t* Vorbis_GetVersionString(void) { return rvz::VersionText(); }
const wchar_t* Vorbis_GetBuildInfo(void) {
  std::string playing;
  {
    std::lock_guard apiLock(g_apiLock);
    // Nothing to tell about an output still opening, or none.
    const Library* lib = g_library;
    if (lib && (!lib->opening.joinable() || lib->opened.load()) && lib->backend && lib->backend->describe) {
      playing = lib->backend->describe(&lib->device);
    }
  }
  return rvz::BuildText(playing);
}
const char* Vorbis_GetLastError(void) { return rvz::LastErrorText(); }

PlayerHandle VorbisPlayer_Create(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisPlayer_Create", "the library is not initialised");
    return nullptr;
  }
  // While the output opens, the voice is made when it is ready.
  const bool later = StillOpening(*g_library);
  if (!later && !Ready(*g_library, "VorbisPlayer_Create")) return nullptr;
  const uintptr_t id = g_nextPlayerId++;
  rvz::BgmVoice* voice = later ? nullptr : rvz::AddPlayer(*g_library->mixer);
  if (voice) voice->eventTag = id;
  g_library->players[id] = voice;
  return reinterpret_cast<PlayerHandle>(id);
}

void VorbisPlayer_Destroy(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (!Exists(player, "VorbisPlayer_Destroy")) return;
  // A player made while the output opens has no voice yet: nothing waits.
  const auto id = reinterpret_cast<uintptr_t>(player);
  rvz::BgmVoice* p = StillOpening(*g_library) || !WaitForOutput(*g_library)
                         ? nullptr
                         : g_library->players[id];
  // What the caller lent it is read no more once this returns.
  if (const auto early = g_library->early.find(id); early != g_library->early.end()) EndUse(early->second.file);
  if (p) EndUse(p->stream);
  g_library->players.erase(id);
  g_library->early.erase(id);
  g_library->lostLoads.erase(id);
  if (!p) return;
  // Heard ramping down, then freed, off this thread.
  rvz::RemovePlayerLater(*g_library->mixer, g_library->reaper, p);
}

int32_t VorbisPlayer_LoadFile(PlayerHandle player, const wchar_t* path) {
  std::lock_guard apiLock(g_apiLock);
  if (!Exists(player, "VorbisPlayer_LoadFile")) return 0;
  if (!path) {
    Fail("VorbisPlayer_LoadFile", "no path given");
    return 0;
  }
  const std::string bytes = widepath::BytesFromWidePath(path);
  return LoadPlayer(player, "VorbisPlayer_LoadFile", rvz::FileOrigin(bytes), PathText(bytes));
}

// Needs a loaded file, unlike VorbisPlayer_Stop, which accepts any known player.
int32_t VorbisPlayer_Play(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = FindLoaded(player, "VorbisPlayer_Play");
  if (!p) return 0;
  rvz::PlayerPlay(*p);
  return 1;
}

int32_t VorbisPlayer_Stop(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_Stop");
  if (!p) return 0;
  rvz::PlayerStop(*p);
  return 1;
}

// Any nonzero value pauses and 0 resumes. The lambda may capture by reference because Command runs
// it before returning.
int32_t VorbisPlayer_Pause(PlayerHandle player, int32_t pause) {
  std::lock_guard apiLock(g_apiLock);
  return Command(player, "VorbisPlayer_Pause", [&](rvz::BgmVoice& p) { rvz::PlayerPause(p, pause != 0); });
}

int32_t VorbisPlayer_SetLoop(PlayerHandle player, int32_t loop) {
  std::lock_guard apiLock(g_apiLock);
  if (EarlyPlayer* early = Early(player)) {
    early->loop = loop != 0;
    return 1;
  }
  return Command(player, "VorbisPlayer_SetLoop", [&](rvz::BgmVoice& p) { rvz::PlayerSetLoop(p, loop != 0); });
}

// The position goes to the engine as given, without a range check here, and fails only for an
// unknown handle or a player without a file.
int32_t VorbisPlayer_SeekMs(PlayerHandle player, int64_t positionMs) {
  std::lock_guard apiLock(g_apiLock);
  rvz::BgmVoice* p = FindLoaded(player, "VorbisPlayer_SeekMs");
  if (!p) return 0;
  rvz::PlayerSeekMs(*p, positionMs);
  return 1;
}

int32_t VorbisPlayer_GetPositionMs(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (Early(player)) return 0;  // nothing plays before its voice
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetPositionMs");
  return p ? ToMs(rvz::PlayerPositionMs(*p)) : 0;
}

int32_t VorbisPlayer_GetTotalMs(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->file ? ToMs(early->file->source.totalMs) : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetTotalMs");
  return p ? ToMs(rvz::PlayerTotalMs(*p)) : 0;
}

int64_t VorbisPlayer_GetTotalSamples(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->file ? early->file->source.totalFrames : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetTotalSamples");
  return p ? rvz::PlayerTotalSamples(*p) : 0;
}

int32_t VorbisPlayer_SetVolume(PlayerHandle player, float volume) {
  std::lock_guard apiLock(g_apiLock);
  if (EarlyPlayer* early = Early(player)) {
    early->volume = rvz::VolumeSetting(volume);
    return 1;
  }
  return Command(player, "VorbisPlayer_SetVolume", [&](rvz::BgmVoice& p) { rvz::PlayerSetVolume(p, volume); });
}

float VorbisPlayer_GetVolume(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->volume;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetVolume");
  return p ? p->volume.load() : 0.0f;
}

int32_t VorbisPlayer_IsPlaying(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (Early(player)) return 0;  // nothing plays before its voice
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_IsPlaying");
  return p && rvz::PlayerIsPlaying(*p) ? 1 : 0;
}

int32_t VorbisPlayer_IsPaused(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (Early(player)) return 0;  // nothing plays before its voice
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_IsPaused");
  return p && p->paused.load() ? 1 : 0;
}

int32_t VorbisPlayer_SetMute(PlayerHandle player, int32_t mute) {
  std::lock_guard apiLock(g_apiLock);
  if (EarlyPlayer* early = Early(player)) {
    early->muted = mute != 0;
    return 1;
  }
  return Command(player, "VorbisPlayer_SetMute", [&](rvz::BgmVoice& p) { rvz::PlayerSetMute(p, mute != 0); });
}

int32_t VorbisPlayer_IsMuted(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->muted ? 1 : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_IsMuted");
  return p && p->muted.load() ? 1 : 0;
}

// Both fades use one engine function, whose flag selects the direction; the duration is passed on
// unchecked.
int32_t VorbisPlayer_StartFadeIn(PlayerHandle player, int32_t durationMs) {
  std::lock_guard apiLock(g_apiLock);
  return Command(player, "VorbisPlayer_StartFadeIn", [&](rvz::BgmVoice& p) { rvz::PlayerStartFade(p, true, durationMs); });
}

int32_t VorbisPlayer_StartFadeOut(PlayerHandle player, int32_t durationMs) {
  std::lock_guard apiLock(g_apiLock);
  return Command(player, "VorbisPlayer_StartFadeOut", [&](rvz::BgmVoice& p) { rvz::PlayerStartFade(p, false, durationMs); });
}

int32_t VorbisPlayer_GetSampleRate(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->file ? early->file->source.links[0].rate : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetSampleRate");
  return p ? p->sampleRate : 0;
}

int32_t VorbisPlayer_GetChannels(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->file ? early->file->source.links[0].channels : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetChannels");
  return p ? p->channels : 0;
}

int32_t VorbisPlayer_GetBitrate(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->file ? early->file->source.bitrate : 0;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetBitrate");
  return p ? p->bitrate : 0;
}

int32_t VorbisPlayer_SetPan(PlayerHandle player, float pan) {
  std::lock_guard apiLock(g_apiLock);
  if (EarlyPlayer* early = Early(player)) {
    early->pan = rvz::PanSetting(pan);
    return 1;
  }
  return Command(player, "VorbisPlayer_SetPan", [&](rvz::BgmVoice& p) { rvz::PlayerSetPan(p, pan); });
}

float VorbisPlayer_GetPan(PlayerHandle player) {
  std::lock_guard apiLock(g_apiLock);
  if (const EarlyPlayer* early = Early(player)) return early->pan;
  rvz::BgmVoice* p = Find(player, "VorbisPlayer_GetPan");
  return p ? p->pan.load() : 0.0f;
}

int32_t VorbisSePool_Init(int32_t voiceCount) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisSePool_Init", "the library is not initialised");
    return 0;
  }
  std::string error;
  if (StillOpening(*g_library)) {
    // Started with the output.
    if (!rvz::CheckSeVoiceCount(voiceCount, error)) {
      Fail("VorbisSePool_Init", error);
      return 0;
    }
    g_library->pendingSeVoices = voiceCount;
    return 1;
  }
  if (!Ready(*g_library, "VorbisSePool_Init")) return 0;
  if (!rvz::SePoolInit(*g_library->mixer, voiceCount, error, &g_library->reaper)) {
    Fail("VorbisSePool_Init", error);
    return 0;
  }
  return 1;
}

void VorbisSePool_Finalize(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) return;
  if (StillOpening(*g_library)) {
    g_library->pendingSeVoices = 0;
    return;
  }
  if (!WaitForOutput(*g_library)) return;
  rvz::SePoolFinalizeLater(*g_library->mixer, g_library->reaper);
}

int32_t VorbisSePool_Play(const wchar_t* path, float volume) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisSePool_Play", "the library is not initialised");
    return -1;
  }
  if (!path) {
    Fail("VorbisSePool_Play", "no path given");
    return -1;
  }
  return PlaySe("VorbisSePool_Play", rvz::SeFileSource(widepath::BytesFromWidePath(path)),
                rvz::SePlayOptions{.volume = volume});
}

int32_t VorbisSePool_Stop(int32_t seHandle) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisSePool_Stop", "the library is not initialised");
    return 0;
  }
  if (!Ready(*g_library, "VorbisSePool_Stop")) return 0;
  if (!rvz::SePoolStop(*g_library->mixer, seHandle)) {
    Fail("VorbisSePool_Stop", "no sounding voice has handle " + std::to_string(seHandle));
    return 0;
  }
  return 1;
}

int32_t VorbisSePool_StopAll(void) {
  std::lock_guard apiLock(g_apiLock);
  if (!g_library) {
    Fail("VorbisSePool_StopAll", "the library is not initialised");
    return 0;
  }
  if (!Ready(*g_library, "VorbisSePool_StopAll")) return 0;
  if (!g_library->mixer->sePool.ready) {
    Fail("VorbisSePool_StopAll", rvz::kSePoolNotRunning);
    return 0;
  }
  rvz::SePoolStopAll(*g_library->mixer);
  return 1;
}

int32_t VorbisSePool_GetActiveCount(void) {
  std::lock_guard apiLock(g_apiLock);
  // Nothing sounds before the output is ready.
  if (!g_library || StillOpening(*g_library) || !WaitForOutput(*g_library)) return 0;
  return rvz::SePoolActiveCount(*g_library->mixer);
}

}  // extern "C"
