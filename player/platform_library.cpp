/*
 * Adapts the platform's loader to the binding's function table, turning the wide file name into
 * bytes and splitting the result into module and error code.
 */
#include "player/platform_library.h"

#include "platform/library_loader.h"
#include "ravozezuz/wide_path.h"

namespace {

void* Load(std::wstring_view fileName, uint32_t* errorCode) {
  const platform::LoadedLibrary loaded =
      platform::LoadDynamicLibrary(widepath::BytesFromWidePath(fileName));
  *errorCode = loaded.errorCode;
  return loaded.module;
}

constexpr LibraryLoader kPlatformLoader = {Load, platform::FindExport, platform::FreeDynamicLibrary};

}  // namespace

const LibraryLoader& PlatformLibraryLoader() { return kPlatformLoader; }
