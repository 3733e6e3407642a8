// The record of ravozezuz.dll's bound entry points, and its binding.
//
// The binding knows the library's C interface and nothing else: the way to
// load a library is handed in by the caller (the platform's loader), and so
// is the way to print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ravozezuz/ravozezuz_api.h"

// Zero-filled until LoadVorbisApi succeeds; after that every entry point is
// bound. Fields follow the binding order of RAVOZEZUZ_EXPORTS.
struct VorbisApi {
  void* module = nullptr;
#define VORBIS_API_FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(VORBIS_API_FIELD)
#undef VORBIS_API_FIELD
};

// Loading, lookup and unloading of a dynamic library by file name.
struct LibraryLoader {
  // Null with a nonzero OS error code in *errorCode when loading fails.
  void* (*load)(std::wstring_view fileName, uint32_t* errorCode);
  // Null when the export is missing.
  void* (*findExport)(void* module, const char* name);
  void (*unload)(void* module);
};

// What binding came to, without printing anything.
struct BindResult {
  enum class Failure { None, LoadLibrary, MissingExport };
  Failure failure = Failure::None;
  uint32_t loadErrorCode = 0;           // LoadLibrary: the OS error code
  const char* missingExport = nullptr;  // MissingExport: the first one missing
  std::wstring version;                 // None: the library's version text
  std::wstring buildInfo;               // None: its build text
};

// Loads ravozezuz.dll and binds its exports in binding order, stopping at
// the first missing one (a module whose export was missing stays loaded).
// On success asks the library for its version and build texts, the only
// calls made before Vorbis_InternalInit.
BindResult BindVorbisApi(VorbisApi& api, const LibraryLoader& loader);

// The message a result gives (UTF-8, outside text escaped): one line on
// failure, the version line and the build line on success.
std::string BindMessage(const BindResult& result);

// BindVorbisApi, then prints BindMessage through `print`. True when every
// export is bound.
bool LoadVorbisApi(VorbisApi& api, const LibraryLoader& loader, void (*print)(std::string_view utf8));

// Unloads the module when one is loaded. Calls nothing in the library.
void ReleaseVorbisApi(VorbisApi& api, const LibraryLoader& loader);
