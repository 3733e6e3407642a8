#include <dlfcn.h>

#include "base/module_pin.h"

namespace rvz {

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

}  // namespace rvz
