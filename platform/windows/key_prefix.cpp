/*
 * One flag carried between calls tells a prefix from a second code, which passes untouched even
 * when it equals a prefix.
 */
#include "platform/windows/key_prefix.h"

#include "platform/keys.h"

namespace platform {

int NormalizeKeyCode(KeyPrefixState& state, int code) {
  if (state.afterPrefix) {
    state.afterPrefix = false;
    return code;
  }
  if (code == kKeyPrefixKeypad || code == kKeyPrefix) {
    state.afterPrefix = true;
    return kKeyPrefix;
  }
  return code;
}

}  // namespace platform
