/*
 * Finds this module from the address of one of its own functions, so no file name is needed, and
 * counts or pins it through the Windows loader.
 */
#include <windows.h>

#include "base/module_pin.h"

namespace rvz {

namespace {

HMODULE Hold(DWORD flags) {
  HMODULE module = nullptr;
  // This call adds a reference, which FreeLibrary later gives back; on failure module is null.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                     reinterpret_cast<LPCWSTR>(&HoldThisModule), &module);
  return module;
}

}  // namespace

void* HoldThisModule() { return Hold(0); }

void ReleaseModule(void* handle) {
  if (handle) FreeLibrary(static_cast<HMODULE>(handle));
}

void PinThisModuleForever() { Hold(GET_MODULE_HANDLE_EX_FLAG_PIN); }

}  // namespace rvz
