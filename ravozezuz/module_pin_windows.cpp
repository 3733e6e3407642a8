/*
 * Pins the module containing the given address, so later FreeLibrary calls cannot unload it.
 */
#include <windows.h>

#include "module_pin.h"

namespace rvz {

void PinModuleOf(const void* code) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     static_cast<LPCWSTR>(code), &module);
}

}  // namespace rvz
