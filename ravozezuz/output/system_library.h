// A sound system's client library, loaded only when its output is tried:
// the library links to none of them, so a machine without one still loads
// it, and one that plays through ALSA never maps libpulse.
// Each output keeps a record of typed entry points, filled one per line:
//
//   #define PULSE_FUNCTIONS(X) X(pa_context_new) X(pa_context_connect) ...
//   struct PulseApi { void* module; PULSE_FUNCTIONS(SYSTEM_LIBRARY_FIELD) };
#pragma once

#include <dlfcn.h>

#include <string>

namespace rvz {

#define SYSTEM_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define SYSTEM_LIBRARY_BIND(name) && BindSymbol(api.module, #name, api.name, error)

// Loads the library by its versioned name; RTLD_LOCAL keeps its symbols
// out of the way of the host's. Lazily bound: a client library pulls in
// dozens of others (libpulse: X11, codecs, systemd) whose functions we never
// call, and resolving them all up front costs the start several
// milliseconds. Ours are bound by dlsym below, so a missing one still
// fails here.
inline void* OpenSystemLibrary(const char* soname, std::string& error) {
  void* module = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    error = std::string(soname) + " cannot be loaded" + (why ? std::string(" (") + why + ")" : "");
  }
  return module;
}

template <typename F>
bool BindSymbol(void* module, const char* name, F*& out, std::string& error) {
  out = reinterpret_cast<F*>(dlsym(module, name));
  if (!out) error = std::string("the sound library lacks ") + name;
  return out != nullptr;
}

}  // namespace rvz
