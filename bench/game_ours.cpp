// The game's calls on the built library, loaded with dlopen and bound by
// its exports' names as the player binds them. Output: RAVOZEZUZ_AUDIO.
#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game_harness.h"
#include "ravozezuz/ravozezuz_api.h"
#include "ravozezuz/wide_path.h"

namespace gameload {

namespace {

// The harness plays an SE again on its own clock; the library may still
// count the ended one for a mix block, so a few spare voices keep a replay
// from taking over a voice that still sounds.
constexpr int kSpareVoices = 8;
constexpr int kMaxVoices = 256;

struct Api {
#define GAME_API_FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(GAME_API_FIELD)
#undef GAME_API_FIELD
};

struct State {
  void* module = nullptr;
  Api api;
  std::vector<PlayerHandle> players;
  std::vector<std::wstring> ses;
};

State& S() {
  static State s;
  return s;
}

std::string LastError() { return S().api.Vorbis_GetLastError(); }

}  // namespace

const char* LibraryName() { return "ours"; }

bool Open(const Setup& setup, std::string* error) {
  State& s = S();
  s.module = dlopen(setup.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s.module) {
    const char* why = dlerror();
    *error = std::string("dlopen: ") + (why ? why : "?");
    return false;
  }
#define GAME_API_BIND(name)                                                    \
  s.api.name = reinterpret_cast<name##_Fn*>(dlsym(s.module, #name));           \
  if (!s.api.name) {                                                           \
    *error = "no export " #name;                                               \
    return false;                                                              \
  }
  RAVOZEZUZ_EXPORTS(GAME_API_BIND)
#undef GAME_API_BIND
  if (!s.api.Vorbis_InternalInit()) {
    *error = LastError();
    return false;
  }
  if (setup.seVoices > 0 &&
      !s.api.VorbisSePool_Init(std::min(setup.seVoices + kSpareVoices, kMaxVoices))) {
    *error = LastError();
    return false;
  }
  return true;
}

bool AddBgm(const std::string& path, std::string* error) {
  State& s = S();
  PlayerHandle p = s.api.VorbisPlayer_Create();
  if (!p || !s.api.VorbisPlayer_LoadFile(p, widepath::WidePathFromBytes(path).c_str()) ||
      !s.api.VorbisPlayer_SetLoop(p, 1) || !s.api.VorbisPlayer_Play(p)) {
    *error = LastError();
    return false;
  }
  s.players.push_back(p);
  return true;
}

// The library decodes an SE on its first play and caches it by path.
bool AddSe(const std::string& path, std::string*) {
  S().ses.push_back(widepath::WidePathFromBytes(path));
  return true;
}

bool PlaySe(int se, int, float volume) {
  State& s = S();
  return s.api.VorbisSePool_Play(s.ses[static_cast<size_t>(se)].c_str(), volume) > 0;
}

bool SetBgmVolume(int bgm, float volume) {
  State& s = S();
  return s.api.VorbisPlayer_SetVolume(s.players[static_cast<size_t>(bgm)], volume) != 0;
}

bool BgmPlaying(int bgm) {
  State& s = S();
  return s.api.VorbisPlayer_IsPlaying(s.players[static_cast<size_t>(bgm)]) != 0;
}

long BgmPositionMs() {
  State& s = S();
  return s.players.empty() ? 0 : s.api.VorbisPlayer_GetPositionMs(s.players[0]);
}

int ActiveSeCount() { return S().api.VorbisSePool_GetActiveCount(); }

int Frame() { return 0; }  // the library streams on its own threads

void Close() {
  State& s = S();
  if (!s.module) return;
  s.api.Vorbis_FinalizeAll();
  dlclose(s.module);
  s.module = nullptr;
}

}  // namespace gameload
