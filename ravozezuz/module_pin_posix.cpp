/*
 * Looks up the module by address and marks it as never to be unloaded.
 */
#include <dlfcn.h>

#include "module_pin.h"

namespace rvz {

void PinModuleOf(const void* code) {
  Dl_info info{};
  if (dladdr(code, &info) == 0 || !info.dli_fname) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace rvz
