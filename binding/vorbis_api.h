// The record of ravozezuz.dll's bound entry points, and its binding.
#pragma once

#include "ravozezuz/ravozezuz_api.h"

// Zero-filled until LoadVorbisApi succeeds; after that every entry point is
// bound. Fields follow the binding order of RAVOZEZUZ_EXPORTS.
struct VorbisApi {
  void* module = nullptr;
#define VORBIS_API_FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(VORBIS_API_FIELD)
#undef VORBIS_API_FIELD
};

// Loads ravozezuz.dll and binds all its exports, printing the library's
// version and build lines. On failure prints one message and returns false;
// a module whose export was missing stays loaded.
bool LoadVorbisApi(VorbisApi& api);

// Unloads the module when one is loaded. Calls nothing in the library.
void ReleaseVorbisApi(VorbisApi& api);
