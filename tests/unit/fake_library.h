// An in-process stand-in for ravozezuz.dll: a honest little player whose
// state the test sets, logging every call by name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "binding/vorbis_api.h"

struct FakeLibrary {
  // Results of the fallible calls.
  bool initSucceeds = true;
  bool poolInitSucceeds = true;
  bool createSucceeds = true;
  bool loadSucceeds = true;
  bool playSucceeds = true;
  int32_t seHandle = 0;

  // Texts handed out.
  std::string lastError = "fake error";
  std::wstring version = L"1.0";
  std::wstring buildInfo = L"test";

  // Player state; setters store what they are given.
  int32_t positionMs = 0;
  int32_t totalMs = 0;
  int64_t totalSamples = 0;
  float volume = 1.0f;
  float pan = 0.0f;
  bool muted = false;
  bool paused = false;
  int32_t activeCount = 0;

  std::vector<std::string> calls;  // export names, in call order
  std::wstring loadedPath;
  std::wstring sePlayedPath;
};

// The one fake the exports below act on; reset by ResetFakeLibrary.
FakeLibrary& Fake();
void ResetFakeLibrary();

// A record bound to the fake's exports, as LoadVorbisApi would leave it.
VorbisApi FakeApi();

// The fake's exports by name, for the scripted library loader.
std::map<std::string, void*> FakeExports();

// A fresh fake and a fresh scripted platform whose library loader hands
// out the fake, as if ravozezuz.dll were found.
void InstallFakeLibrary();

// The module the fake stands for, and the handle its player has.
void* FakeModule();
PlayerHandle FakePlayer();
