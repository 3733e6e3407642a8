// A test stand-in for ravozezuz.dll: every export logs its call (fake_log.h)
// and behaves as a simple honest player unless the script (fake_script.h)
// says otherwise. A variant built with FAKE_OMIT_<export> lacks that export.
#define RAVOZEZUZ_IMPLEMENTATION
#include "ravozezuz/ravozezuz_api.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "fake_log.h"
#include "fake_script.h"
#include "ravozezuz/wide_path.h"

using fakelib::FloatText;
using fakelib::IntText;
using fakelib::LogCall;
using fakelib::Script;

// The object behind a PlayerHandle. A running player's position isn't stored as it moves: it is
// positionMs plus the time since anchor, worked out by PositionMs. Otherwise positionMs stands
// alone.
struct VorbisPlayer {
  int id = 0;
  bool live = false;
  float volume = 1.0f;
  float pan = 0.0f;
  bool muted = false;
  bool paused = false;
  bool looping = false;
  bool playing = false;
  int64_t positionMs = 0;  // at anchor when running
  std::chrono::steady_clock::time_point anchor;
};

namespace {

// A limit on creations in the life of the process, not on players alive at once: slots are never
// used again after a destroy.
constexpr int kMaxPlayers = 16;

// The players sit in a fixed array, so their addresses, which are the handles, never move. The
// strings own the text that the exports return pointers to.
struct FakeState {
  VorbisPlayer players[kMaxPlayers];
  int created = 0;
  std::string lastError;
  bool poolReady = false;
  int32_t poolVoices = 0;
  int32_t nextSeHandle = 0;
  int32_t sounding = 0;
  std::wstring version;
  std::wstring build;
};

FakeState& State() {
  static FakeState state;
  return state;
}

// Logs load and unload, so a test sees whether the library was loaded at all.
struct LoadMarker {
  LoadMarker() { fakelib::LogLine("<load>"); }
  ~LoadMarker() { fakelib::LogLine("<unload>"); }
} g_loadMarker;

// True when the script lists this export as failing, with the error set: the scripted text, or
// else for instance "VorbisPlayer_Play failed". The caller must then return its failure value
// without changing state.
bool Scripted(const char* name) {
  if (Script().failing.count(name) == 0) return false;
  State().lastError = Script().errorText.value_or(std::string(name) + " failed");
  return true;
}

void SetError(const char* text) { State().lastError = text; }

// Compares addresses and never reads through the handle, so any stray pointer can be logged. The
// first player shows as "p1", and as "dead p1" once destroyed.
std::string HandleText(PlayerHandle handle) {
  if (handle == nullptr) return "null";
  for (const VorbisPlayer& p : State().players) {
    if (&p == handle) return (p.live ? "p" : "dead p") + std::to_string(p.id);
  }
  return "invalid";
}

// The player behind a handle, null (with the error set) for a stale one.
VorbisPlayer* Live(PlayerHandle handle) {
  for (VorbisPlayer& p : State().players) {
    if (&p == handle && p.live) return &p;
  }
  SetError("invalid player handle");
  return nullptr;
}

// With the script's advance off, a playing position stands still, which makes it exact for a test
// to check.
bool Running(const VorbisPlayer& p) { return Script().advance && p.playing && !p.paused; }

int64_t PositionMs(const VorbisPlayer& p) {
  if (!Running(p)) return p.positionMs;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - p.anchor)
                           .count();
  // With a total of 10000, a player settled at 9500 and read 700 ms later is at 10200: that gives
  // 200 when looping, else 10000. A total of zero or less gives 0, which also keeps the remainder
  // from dividing by zero.
  const int64_t total = Script().totalMs;
  const int64_t pos = p.positionMs + elapsed;
  if (pos < total || total <= 0) return total <= 0 ? 0 : pos;
  return p.looping ? pos % total : total;
}

// Fixes the running position before a change of state.
void Settle(VorbisPlayer& p) {
  // The position must be taken before the anchor moves: the other way round, the time played since
  // the old anchor would be lost.
  p.positionMs = PositionMs(p);
  p.anchor = std::chrono::steady_clock::now();
}

std::string PathText(const wchar_t* path) {
  return path ? fakelib::EscapeBytes(widepath::BytesFromWidePath(path)) : "null";
}

// Runs a player command: logs it, applies it unless scripted to fail.
template <typename Apply>
int32_t Command(const char* name, PlayerHandle handle, std::string arg, Apply apply) {
  // Logged before anything can fail, so the log also holds refused calls. The scripted failure
  // comes before the handle check, so its error wins even for a stale handle.
  LogCall(name, {HandleText(handle), std::move(arg)});
  if (Scripted(name)) return 0;
  VorbisPlayer* p = Live(handle);
  if (p == nullptr) return 0;
  // Must come before apply: the time elapsed has to be counted under the old flags. Played for
  // 2000 ms and then paused, a player would otherwise fall back to where it was last settled.
  Settle(*p);
  apply(*p);
  return 1;
}

// Logs a getter and reads from the live player; a stale handle gives a zero of the getter's type.
// Unlike Command it neither asks the script for a failure nor settles the player, so reading
// changes no playback state.
template <typename Read>
auto Query(const char* name, PlayerHandle handle, Read read) -> decltype(read(*handle)) {
  LogCall(name, {HandleText(handle)});
  const VorbisPlayer* p = Live(handle);
  return p ? read(*p) : decltype(read(*handle)){};
}

}  // namespace

extern "C" {

#ifndef FAKE_OMIT_Vorbis_InternalInit
// Only logs and answers: no other export checks that it was called.
int32_t Vorbis_InternalInit(void) {
  LogCall("Vorbis_InternalInit");
  return Scripted("Vorbis_InternalInit") ? 0 : 1;
}
#endif

void Vorbis_FinalizeAll(void) {
  LogCall("Vorbis_FinalizeAll");
  // Players are marked dead, not erased, so a handle used later is still logged by its number.
  for (VorbisPlayer& p : State().players) p.live = false;
  State().poolReady = false;
}

const wchar_t* Vorbis_GetVersionString(void) {
  LogCall("Vorbis_GetVersionString");
  // Kept in the state so that the pointer outlives this call. The next call assigns the string
  // anew, so a caller shouldn't hold the old pointer across it.
  State().version = widepath::WidePathFromBytes(Script().version);
  return State().version.c_str();
}

const wchar_t* Vorbis_GetBuildInfo(void) {
  LogCall("Vorbis_GetBuildInfo");
  State().build = widepath::WidePathFromBytes(Script().build);
  return State().build.c_str();
}

// Successful calls don't clear the text, so it tells of the last failure, however long ago. The
// pointer is good only until the next error is set.
const char* Vorbis_GetLastError(void) {
  LogCall("Vorbis_GetLastError");
  return State().lastError.c_str();
}

PlayerHandle VorbisPlayer_Create(void) {
  LogCall("VorbisPlayer_Create");
  FakeState& s = State();
  // A scripted failure returns before a slot is taken, so it uses up neither a number nor room.
  if (Scripted("VorbisPlayer_Create")) return nullptr;
  if (s.created == kMaxPlayers) {
    SetError("too many players");
    return nullptr;
  }
  VorbisPlayer& p = s.players[s.created];
  p = VorbisPlayer{};
  // Numbers start at 1 while slots start at 0: the player in slot 0 is "p1".
  p.id = ++s.created;
  p.live = true;
  p.positionMs = Script().startPositionMs;
  return &p;
}

// The slot stays as it was but for live, so a second destroy is logged as "dead p1" and only sets
// the error.
void VorbisPlayer_Destroy(PlayerHandle player) {
  LogCall("VorbisPlayer_Destroy", {HandleText(player)});
  if (VorbisPlayer* p = Live(player)) p->live = false;
}

// The path is logged and never opened: loading succeeds for any path, even null, unless scripted
// to fail.
int32_t VorbisPlayer_LoadFile(PlayerHandle player, const wchar_t* path) {
  return Command("VorbisPlayer_LoadFile", player, PathText(path), [](VorbisPlayer&) {});
}

#ifndef FAKE_OMIT_VorbisPlayer_Play
// Spelled out instead of using Command, which always logs a second argument. Settling first means
// that Play on a running player keeps its position, and on a paused one resumes from it.
int32_t VorbisPlayer_Play(PlayerHandle player) {
  LogCall("VorbisPlayer_Play", {HandleText(player)});
  if (Scripted("VorbisPlayer_Play")) return 0;
  VorbisPlayer* p = Live(player);
  if (p == nullptr) return 0;
  Settle(*p);
  p->playing = true;
  p->paused = false;
  return 1;
}
#endif

int32_t VorbisPlayer_Stop(PlayerHandle player) {
  LogCall("VorbisPlayer_Stop", {HandleText(player)});
  if (Scripted("VorbisPlayer_Stop")) return 0;
  VorbisPlayer* p = Live(player);
  if (p == nullptr) return 0;
  // No Settle is needed: the position is overwritten, and the anchor isn't read again until Play
  // has renewed it.
  p->playing = false;
  p->positionMs = 0;
  return 1;
}

// On resuming, Command settles while the player still counts as paused, which renews the anchor,
// so the pause isn't counted as played time.
int32_t VorbisPlayer_Pause(PlayerHandle player, int32_t pause) {
  return Command("VorbisPlayer_Pause", player, IntText(pause),
                 [&](VorbisPlayer& p) { p.paused = pause != 0; });
}

int32_t VorbisPlayer_SetLoop(PlayerHandle player, int32_t loop) {
  return Command("VorbisPlayer_SetLoop", player, IntText(loop),
                 [&](VorbisPlayer& p) { p.looping = loop != 0; });
}

int32_t VorbisPlayer_SeekMs(PlayerHandle player, int64_t positionMs) {
  return Command("VorbisPlayer_SeekMs", player, IntText(positionMs), [&](VorbisPlayer& p) {
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. With a
    // total of 10000, -5 becomes 0 and 12000 becomes 10000, and the call still returns 1.
    p.positionMs = std::clamp<int64_t>(positionMs, 0, std::max(Script().totalMs, 0));
  });
}

int32_t VorbisPlayer_GetPositionMs(PlayerHandle player) {
  return Query("VorbisPlayer_GetPositionMs", player,
               [](const VorbisPlayer& p) { return static_cast<int32_t>(PositionMs(p)); });
}

int32_t VorbisPlayer_GetTotalMs(PlayerHandle player) {
  return Query("VorbisPlayer_GetTotalMs", player,
               [](const VorbisPlayer&) { return Script().totalMs; });
}

int64_t VorbisPlayer_GetTotalSamples(PlayerHandle player) {
  return Query("VorbisPlayer_GetTotalSamples", player,
               [](const VorbisPlayer&) { return Script().totalSamples; });
}

int32_t VorbisPlayer_SetVolume(PlayerHandle player, float volume) {
  return Command("VorbisPlayer_SetVolume", player, FloatText(volume),
                 [&](VorbisPlayer& p) { p.volume = volume; });
}

float VorbisPlayer_GetVolume(PlayerHandle player) {
  // A scripted volume hides the one that was set. Without it the value comes back just as
  // SetVolume got it, with no clamping.
  return Query("VorbisPlayer_GetVolume", player,
               [](const VorbisPlayer& p) { return Script().volume.value_or(p.volume); });
}

int32_t VorbisPlayer_IsPlaying(PlayerHandle player) {
  return Query("VorbisPlayer_IsPlaying", player, [](const VorbisPlayer& p) {
    // The end is found from the position; the playing flag stays set there. A paused player still
    // counts as playing, and a looping one does until it is stopped.
    return static_cast<int32_t>(p.playing && (p.looping || PositionMs(p) < Script().totalMs));
  });
}

int32_t VorbisPlayer_IsPaused(PlayerHandle player) {
  return Query("VorbisPlayer_IsPaused", player,
               [](const VorbisPlayer& p) { return static_cast<int32_t>(p.paused); });
}

int32_t VorbisPlayer_SetMute(PlayerHandle player, int32_t mute) {
  return Command("VorbisPlayer_SetMute", player, IntText(mute),
                 [&](VorbisPlayer& p) { p.muted = mute != 0; });
}

int32_t VorbisPlayer_IsMuted(PlayerHandle player) {
  return Query("VorbisPlayer_IsMuted", player,
               [](const VorbisPlayer& p) { return static_cast<int32_t>(p.muted); });
}

// Fades are only logged: the volume doesn't move, and a fade-out doesn't stop the player.
int32_t VorbisPlayer_StartFadeIn(PlayerHandle player, int32_t durationMs) {
  return Command("VorbisPlayer_StartFadeIn", player, IntText(durationMs), [](VorbisPlayer&) {});
}

int32_t VorbisPlayer_StartFadeOut(PlayerHandle player, int32_t durationMs) {
  return Command("VorbisPlayer_StartFadeOut", player, IntText(durationMs), [](VorbisPlayer&) {});
}

int32_t VorbisPlayer_GetSampleRate(PlayerHandle player) {
  return Query("VorbisPlayer_GetSampleRate", player,
               [](const VorbisPlayer&) { return Script().sampleRate; });
}

int32_t VorbisPlayer_GetChannels(PlayerHandle player) {
  return Query("VorbisPlayer_GetChannels", player,
               [](const VorbisPlayer&) { return Script().channels; });
}

int32_t VorbisPlayer_GetBitrate(PlayerHandle player) {
  return Query("VorbisPlayer_GetBitrate", player,
               [](const VorbisPlayer&) { return Script().bitrate; });
}

int32_t VorbisPlayer_SetPan(PlayerHandle player, float pan) {
  return Command("VorbisPlayer_SetPan", player, FloatText(pan),
                 [&](VorbisPlayer& p) { p.pan = pan; });
}

float VorbisPlayer_GetPan(PlayerHandle player) {
  return Query("VorbisPlayer_GetPan", player,
               [](const VorbisPlayer& p) { return Script().pan.value_or(p.pan); });
}

#ifndef FAKE_OMIT_VorbisSePool_Init
int32_t VorbisSePool_Init(int32_t voiceCount) {
  LogCall("VorbisSePool_Init", {IntText(voiceCount)});
  if (Scripted("VorbisSePool_Init")) return 0;
  FakeState& s = State();
  s.poolReady = true;
  s.poolVoices = voiceCount;
  // A new Init starts the handles and the count of sounding voices over.
  s.nextSeHandle = Script().firstSeHandle;
  s.sounding = 0;
  return 1;
}
#endif

void VorbisSePool_Finalize(void) {
  LogCall("VorbisSePool_Finalize");
  State().poolReady = false;
}

int32_t VorbisSePool_Play(const wchar_t* path, float volume) {
  LogCall("VorbisSePool_Play", {PathText(path), FloatText(volume)});
  // Failure is -1, not 0 as in the other commands, since this call returns a handle.
  if (Scripted("VorbisSePool_Play")) return -1;
  FakeState& s = State();
  if (!s.poolReady) {
    SetError("SE pool is not initialized");
    return -1;
  }
  // With two voices, three plays leave the count at 1, 2 and 2; the third still succeeds and gets
  // its own handle.
  s.sounding = std::min(s.sounding + 1, s.poolVoices);
  return s.nextSeHandle++;
}

// The handle is only logged; no voice is tied to it, so the active count stays.
int32_t VorbisSePool_Stop(int32_t seHandle) {
  LogCall("VorbisSePool_Stop", {IntText(seHandle)});
  return Scripted("VorbisSePool_Stop") ? 0 : 1;
}

int32_t VorbisSePool_StopAll(void) {
  LogCall("VorbisSePool_StopAll");
  if (Scripted("VorbisSePool_StopAll")) return 0;
  State().sounding = 0;
  return 1;
}

#ifndef FAKE_OMIT_VorbisSePool_GetActiveCount
int32_t VorbisSePool_GetActiveCount(void) {
  LogCall("VorbisSePool_GetActiveCount");
  // Sounds don't end by themselves here: the count falls only through StopAll or a new Init,
  // unless the script fixes it.
  return Script().activeCount.value_or(State().sounding);
}
#endif

}  // extern "C"
