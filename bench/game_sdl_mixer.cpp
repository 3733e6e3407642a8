// The game's calls on SDL2_mixer as a game uses it: the first BGM as
// Mix_Music (streamed), the others as chunks (decoded whole at load, as
// SDL_mixer plays only one music at a time) looping on reserved channels;
// each SE a chunk, each voice a channel of its own. Output: SDL_AUDIODRIVER.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cmath>
#include <string>
#include <vector>

#include "game_harness.h"

namespace gameload {

namespace {

constexpr int kChunkFrames = 1024;  // the mixer's buffer, SDL_mixer's usual

struct State {
  bool open = false;
  Mix_Music* music = nullptr;
  std::vector<Mix_Chunk*> bgmChunks;  // BGM 1.., on channels 0..
  std::vector<Mix_Chunk*> ses;
  int bgmChannels = 0;
};

State& S() {
  static State s;
  return s;
}

int MixVolume(float volume) { return static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)); }

}  // namespace

const char* LibraryName() { return "SDL2_mixer"; }

bool Open(const Setup& setup, std::string* error) {
  State& s = S();
  if (SDL_Init(SDL_INIT_AUDIO) != 0 || (Mix_Init(MIX_INIT_OGG) & MIX_INIT_OGG) == 0 ||
      Mix_OpenAudio(setup.rateHz, AUDIO_S16SYS, 2, kChunkFrames) != 0) {
    *error = SDL_GetError();
    return false;
  }
  s.open = true;
  s.bgmChannels = setup.bgmCount > 1 ? setup.bgmCount - 1 : 0;
  Mix_AllocateChannels(s.bgmChannels + setup.seVoices);
  Mix_ReserveChannels(s.bgmChannels);
  return true;
}

bool AddBgm(const std::string& path, std::string* error) {
  State& s = S();
  if (!s.music) {
    s.music = Mix_LoadMUS(path.c_str());
    if (!s.music || Mix_PlayMusic(s.music, -1) != 0) {
      *error = Mix_GetError();
      return false;
    }
    return true;
  }
  Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
  const int channel = static_cast<int>(s.bgmChunks.size());
  if (!chunk || Mix_PlayChannel(channel, chunk, -1) != channel) {
    *error = Mix_GetError();
    return false;
  }
  s.bgmChunks.push_back(chunk);
  return true;
}

bool AddSe(const std::string& path, std::string* error) {
  Mix_Chunk* chunk = Mix_LoadWAV(path.c_str());
  if (!chunk) {
    *error = Mix_GetError();
    return false;
  }
  S().ses.push_back(chunk);
  return true;
}

bool PlaySe(int se, int voice, float volume) {
  State& s = S();
  const int channel = s.bgmChannels + voice;
  Mix_Volume(channel, MixVolume(volume));
  return Mix_PlayChannel(channel, s.ses[static_cast<size_t>(se)], 0) == channel;
}

bool SetBgmVolume(int bgm, float volume) {
  if (bgm == 0) {
    Mix_VolumeMusic(MixVolume(volume));
  } else {
    Mix_Volume(bgm - 1, MixVolume(volume));
  }
  return true;
}

bool BgmPlaying(int bgm) { return bgm == 0 ? Mix_PlayingMusic() != 0 : Mix_Playing(bgm - 1) != 0; }

long BgmPositionMs() {
  State& s = S();
  return s.music ? std::lround(Mix_GetMusicPosition(s.music) * 1000.0) : 0;
}

// Every playing channel, less the BGM chunks' (they loop for good).
int ActiveSeCount() {
  State& s = S();
  return Mix_Playing(-1) - static_cast<int>(s.bgmChunks.size());
}

int Frame() { return 0; }  // SDL_mixer mixes on its audio thread

void Close() {
  State& s = S();
  if (!s.open) return;
  Mix_HaltChannel(-1);
  Mix_HaltMusic();
  if (s.music) Mix_FreeMusic(s.music);
  for (Mix_Chunk* c : s.bgmChunks) Mix_FreeChunk(c);
  for (Mix_Chunk* c : s.ses) Mix_FreeChunk(c);
  Mix_CloseAudio();
  Mix_Quit();
  SDL_Quit();
  s = State{};
}

}  // namespace gameload
