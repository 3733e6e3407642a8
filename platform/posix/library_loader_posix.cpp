// dlopen lives here, in the static platform library, so the call is made
// from the executable and its RUNPATH ($ORIGIN) is searched.
#include "platform/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "library_search_posix.h"

namespace platform {
namespace {

std::string ExecutableFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace

LoadedLibrary LoadDynamicLibrary(std::string_view fileName) {
  const std::string name(fileName);
  LoadedLibrary result;
  result.module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (result.module == nullptr) {
    const auto folders = LibrarySearchFolders(ExecutableFolder(), std::getenv("LD_LIBRARY_PATH"));
    result.errorCode = LoadFailureCode(name, folders);
  }
  return result;
}

void* FindExport(void* module, const char* name) { return dlsym(module, name); }

void FreeDynamicLibrary(void* module) { dlclose(module); }

}  // namespace platform
