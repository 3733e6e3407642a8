// Keeping the module that holds some code loaded for the rest of the
// process, whatever unloads it later.
#pragma once

namespace rvz {

// `code` is the address of a function inside the module to keep.
void PinModuleOf(const void* code);

}  // namespace rvz
