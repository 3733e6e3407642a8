// What a game does with a sound library, in the calls every library offers
// in some form: BGM streams that loop, sound effects loaded once and played
// many times, a volume set and a state asked every frame. One file per
// library implements these (game_ours.cpp, game_sdl_mixer.cpp,
// game_openal.cpp); game_frame.cpp runs a workload on them in a 10 ms loop.
#pragma once

#include <string>

namespace gameload {

struct Setup {
  std::string library;  // ours: the path of the built library; others: unused
  int rateHz = 48000;   // the mix rate asked for (ours follows its output)
  int bgmCount = 0;     // streams played, all looping
  int seVoices = 0;     // voices the pool must hold at once
};

// The library's name in the figures ("ours", "SDL2_mixer", "OpenAL Soft").
const char* LibraryName();

// Opens the output the environment names and makes room for the voices.
bool Open(const Setup& setup, std::string* error);
// Loads a BGM and starts it looping; its index counts up from 0.
bool AddBgm(const std::string& path, std::string* error);
// Makes an SE playable (loaded or cached as the library does it); its index
// counts up from 0. The library may decode on the first play instead.
bool AddSe(const std::string& path, std::string* error);
// Plays SE `se` on a voice of its own (`voice` < Setup::seVoices, which the
// harness keeps to one sound at a time); false when it did not start.
bool PlaySe(int se, int voice, float volume);
bool SetBgmVolume(int bgm, float volume);
// Questions a status line asks: whether a BGM still plays, where the first
// BGM is (ms), and how many SE voices the library counts as sounding.
bool BgmPlaying(int bgm);
long BgmPositionMs();
int ActiveSeCount();
// The harness's own work each frame besides the calls above (OpenAL's
// streaming refills); returns how many streams had run dry since the last.
int Frame();
void Close();

}  // namespace gameload
