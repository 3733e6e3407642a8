// References to the module (shared library) holding this code, so that a
// host unloading it cannot pull code from under the library's own threads.
#pragma once

namespace rvz {

// Takes one more reference to this module; null when the platform cannot.
void* HoldThisModule();
// Gives back a reference HoldThisModule took.
void ReleaseModule(void* handle);
// Keeps this module loaded for the rest of the process.
void PinThisModuleForever();

}  // namespace rvz
