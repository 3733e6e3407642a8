// LoadLibraryW with a bare file name: the executable's folder is searched
// first, then the system folders, the current folder and PATH.
#include "platform/library_loader.h"

#include <windows.h>

#include <string>

namespace platform {

LoadedLibrary LoadDynamicLibrary(std::wstring_view fileName) {
  const std::wstring name(fileName);
  HMODULE module = LoadLibraryW(name.c_str());
  if (module == nullptr) return {nullptr, static_cast<uint32_t>(GetLastError())};
  return {module, 0};
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeDynamicLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace platform
