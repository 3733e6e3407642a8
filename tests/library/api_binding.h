// The built ravozezuz.dll loaded the way the player loads it, every export
// bound by name (those for games too, where the library has them: null
// where not).
#pragma once

#include <dlfcn.h>

#include "ravozezuz/ravozezuz_api.h"

namespace rvz_test {

struct Api {
  void* module = nullptr;
#define FIELD(name) name##_Fn* name = nullptr;
  RAVOZEZUZ_EXPORTS(FIELD)
  RAVOZEZUZ_GAME_EXPORTS(FIELD)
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
#define BIND_GAME(name) api.name = reinterpret_cast<name##_Fn*>(dlsym(api.module, #name));
  RAVOZEZUZ_GAME_EXPORTS(BIND_GAME)
#undef BIND_GAME
  return all;
}

}  // namespace rvz_test
