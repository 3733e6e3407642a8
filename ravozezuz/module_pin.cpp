/*
 * Finds the module containing this code by the address of one of its own functions, then takes a
 * counted reference or pins it until the process ends. Each non-null handle from HoldThisModule
 * needs one ReleaseModule, which gives that reference back.
 */
#include "module_pin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rvz {

#if defined(_WIN32)

namespace {
HMODULE Hold(DWORD flags) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags,
                     reinterpret_cast<LPCWSTR>(&HoldThisModule), &module);
  return module;
}
}  // namespace

void* HoldThisModule() { return Hold(0); }
void ReleaseModule(void* handle) {
  if (handle) FreeLibrary(static_cast<HMODULE>(handle));
}
// The handle can be dropped: a pinned module stays loaded whatever the count.
void PinThisModuleForever() { Hold(GET_MODULE_HANDLE_EX_FLAG_PIN); }

#else

namespace {
void* Hold(int flags) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HoldThisModule), &info) == 0 || !info.dli_fname) return nullptr;
  // NOLOAD: the module is loaded already; this only counts one more user.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | flags);
}
}  // namespace

void* HoldThisModule() { return Hold(0); }
void ReleaseModule(void* handle) {
  if (handle) dlclose(handle);
}
void PinThisModuleForever() { Hold(RTLD_NODELETE); }

#endif

}  // namespace rvz
