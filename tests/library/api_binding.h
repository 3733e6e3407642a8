// The built ravozezuz.dll loaded the way the player loads it, every export
// bound by name.
#pragma once

#include <dlfcn.h>

#include "ravozezuz/ravozezuz_api.h"

namespace rvz_test {

struct Api {
  void* module = nullptr;
#define FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(FIELD)
#undef FIELD
};

inline bool Bind(Api& api) {
  api.module = dlopen(RAVOZEZUZ_DLL_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!api.module) return false;
  bool all = true;
#define BIND(name)                                                   \
  api.name = reinterpret_cast<name##_Fn*>(dlsym(api.module, #name)); \
  all = all && api.name != nullptr;
  RAVOZEZUZ_EXPORTS(BIND)
#undef BIND
  return all;
}

}  // namespace rvz_test
