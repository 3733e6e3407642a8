// Loading a dynamic library by file name and finding its exports.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct LoadedLibrary {
  void* module = nullptr;  // null when loading failed
  uint32_t errorCode = 0;  // nonzero reason when module is null
};

// Loads a library by file name only (UTF-8); the platform's normal search
// applies.
LoadedLibrary LoadDynamicLibrary(std::string_view fileName);

// Address of an export by its exact ASCII name; null when missing.
void* FindExport(void* module, const char* name);

void FreeDynamicLibrary(void* module);

}  // namespace platform
