#include "platform/windows/key_prefix.h"

namespace platform {

int NormalizeKeyCode(KeyPrefixState& state, int code) {
  if (state.afterPrefix) {
    state.afterPrefix = false;
    return code;
  }
  if (code == 0 || code == 224) {
    state.afterPrefix = true;
    return 224;
  }
  return code;
}

}  // namespace platform
