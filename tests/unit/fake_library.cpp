/*
 * Implements the exports of the player library as plain functions over one shared FakeLibrary
 * record. Each export first logs its own name, then stores its argument or returns what the test
 * has set. Tests reach the functions in two ways: FakeApi binds them straight into a record, while
 * InstallFakeLibrary hands them to the scripted loader so that real binding code can look them up.
 * Both go through the export macro, so every name in that list needs a function here.
 */
#include "fake_library.h"

#include "platform/scripted/scripted_platform.h"

namespace {

FakeLibrary& State() {
  // Built on first use and shared by the whole test program, so state carries over between tests
  // until it is reset.
  static FakeLibrary fake;
  return fake;
}

// Only the addresses of these two matter: they give distinct, non-null handles that the fake never
// reads through.
int dummyPlayer;
int dummyModule;

void Log(const char* name) { State().calls.emplace_back(name); }

// __func__ is the bare function name, so the log entry matches the export name; renaming a
// function would change the log.
int32_t Vorbis_InternalInit() { Log(__func__); return State().initSucceeds; }
void Vorbis_FinalizeAll() { Log(__func__); }
// The pointer leads into the shared record and holds only until the text is changed or the fake is
// reset.
const wchar_t* Vorbis_GetVersionString() { Log(__func__); return State().version.c_str(); }
const wchar_t* Vorbis_GetBuildInfo() { Log(__func__); return State().buildInfo.c_str(); }
const char* Vorbis_GetLastError() { Log(__func__); return State().lastError.c_str(); }

PlayerHandle VorbisPlayer_Create() {
  Log(__func__);
  return State().createSucceeds ? FakePlayer() : nullptr;
}
void VorbisPlayer_Destroy(PlayerHandle) { Log(__func__); }
int32_t VorbisPlayer_LoadFile(PlayerHandle, const wchar_t* path) {
  Log(__func__);
  // Stored even when loading is set to fail, so a test can still see which path was asked for.
  State().loadedPath = path;
  return State().loadSucceeds;
}
int32_t VorbisPlayer_Play(PlayerHandle) { Log(__func__); return State().playSucceeds; }
int32_t VorbisPlayer_Stop(PlayerHandle) { Log(__func__); return 1; }
int32_t VorbisPlayer_Pause(PlayerHandle, int32_t pause) {
  Log(__func__);
  State().paused = pause != 0;
  return 1;
}
// The loop flag is dropped; a test can see that the call was made, but not with what value.
int32_t VorbisPlayer_SetLoop(PlayerHandle, int32_t) { Log(__func__); return 1; }
int32_t VorbisPlayer_SeekMs(PlayerHandle, int64_t ms) {
  Log(__func__);
  // Narrowed to 32 bits, enough for positions up to INT32_MAX.
  State().positionMs = static_cast<int32_t>(ms);
  return 1;
}
int32_t VorbisPlayer_GetPositionMs(PlayerHandle) { Log(__func__); return State().positionMs; }
int32_t VorbisPlayer_GetTotalMs(PlayerHandle) { Log(__func__); return State().totalMs; }
int64_t VorbisPlayer_GetTotalSamples(PlayerHandle) { Log(__func__); return State().totalSamples; }
int32_t VorbisPlayer_SetVolume(PlayerHandle, float volume) {
  Log(__func__);
  State().volume = volume;
  return 1;
}
float VorbisPlayer_GetVolume(PlayerHandle) { Log(__func__); return State().volume; }
// Reports playing whatever was called before, even after a stop or pause.
int32_t VorbisPlayer_IsPlaying(PlayerHandle) { Log(__func__); return 1; }
int32_t VorbisPlayer_IsPaused(PlayerHandle) { Log(__func__); return State().paused; }
int32_t VorbisPlayer_SetMute(PlayerHandle, int32_t mute) {
  Log(__func__);
  State().muted = mute != 0;
  return 1;
}
int32_t VorbisPlayer_IsMuted(PlayerHandle) { Log(__func__); return State().muted; }
// Fades are only logged; volume stays as it was.
int32_t VorbisPlayer_StartFadeIn(PlayerHandle, int32_t) { Log(__func__); return 1; }
int32_t VorbisPlayer_StartFadeOut(PlayerHandle, int32_t) { Log(__func__); return 1; }
int32_t VorbisPlayer_GetSampleRate(PlayerHandle) { Log(__func__); return 44100; }
int32_t VorbisPlayer_GetChannels(PlayerHandle) { Log(__func__); return 2; }
int32_t VorbisPlayer_GetBitrate(PlayerHandle) { Log(__func__); return 128000; }
int32_t VorbisPlayer_SetPan(PlayerHandle, float pan) {
  Log(__func__);
  State().pan = pan;
  return 1;
}
float VorbisPlayer_GetPan(PlayerHandle) { Log(__func__); return State().pan; }

int32_t VorbisSePool_Init(int32_t) { Log(__func__); return State().poolInitSucceeds; }
void VorbisSePool_Finalize() { Log(__func__); }
int32_t VorbisSePool_Play(const wchar_t* path, float) {
  Log(__func__);
  State().sePlayedPath = path;
  return State().seHandle;
}
int32_t VorbisSePool_Stop(int32_t) { Log(__func__); return 1; }
int32_t VorbisSePool_StopAll() { Log(__func__); return 1; }
int32_t VorbisSePool_GetActiveCount() { Log(__func__); return State().activeCount; }

}  // namespace

FakeLibrary& Fake() { return State(); }

// Assigns over the same object, so references from Fake() stay valid and see the defaults.
void ResetFakeLibrary() { State() = FakeLibrary{}; }

// Both resets run before the module and exports are set, so the test starts with the fake in
// place.
void InstallFakeLibrary() {
  scripted::Reset();
  ResetFakeLibrary();
  scripted::SetLibrary(FakeModule(), 0);
  scripted::SetExports(FakeExports());
}

void* FakeModule() { return &dummyModule; }

PlayerHandle FakePlayer() { return reinterpret_cast<PlayerHandle>(&dummyPlayer); }

VorbisApi FakeApi() {
  VorbisApi api;
  api.module = FakeModule();
// No cast here, so a fake whose signature differs from the record's field fails to compile.
#define FAKE_BIND(name) api.name = &name;
  RAVOZEZUZ_EXPORTS(FAKE_BIND)
#undef FAKE_BIND
  return api;
}

std::map<std::string, void*> FakeExports() {
  std::map<std::string, void*> exports;
// The cast to void* drops the signature, as a lookup by name does; FakeApi is where the types get
// checked.
#define FAKE_EXPORT(name) exports[#name] = reinterpret_cast<void*>(&name);
  RAVOZEZUZ_EXPORTS(FAKE_EXPORT)
#undef FAKE_EXPORT
  return exports;
}
