// LoadLibraryW with a bare file name: the executable's folder is searched
// first, then the system folders, the current folder and PATH.
#include "platform/library_loader.h"

#include <windows.h>

#include <string>

namespace platform {

LoadedLibrary LoadDynamicLibrary(std::string_view fileName) {
  const int size = static_cast<int>(fileName.size());
  std::wstring name(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, fileName.data(), size, name.data(), static_cast<int>(name.size()));
  HMODULE module = LoadLibraryW(name.c_str());
  if (module == nullptr) return {nullptr, static_cast<uint32_t>(GetLastError())};
  return {module, 0};
}

void* FindExport(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeDynamicLibrary(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace platform
