/*
 * Rebuilds the search order for a bare name as a folder list, then probes it to turn a failed load
 * into an error code. The first path that exists decides the code, so folder order matters.
 */
#include "library_search_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

const char* const kStandardFolders[] = {
    "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu", "/usr/local/lib", "/lib64", "/usr/lib64", "/lib", "/usr/lib",
};

}  // namespace

std::vector<std::string> LibrarySearchFolders(const std::string& exeFolder, const char* ldPath) {
  std::vector<std::string> folders;
  if (!exeFolder.empty()) folders.push_back(exeFolder);
  if (ldPath != nullptr) {
    std::string list = ldPath;
    size_t start = 0;
    while (true) {
      const size_t end = list.find(':', start);
      // On the last entry end is npos, which as a count takes the rest: "/a::/b" gives "/a", "."
      // and "/b".
      const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
      folders.push_back(entry.empty() ? "." : entry);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (const char* folder : kStandardFolders) folders.emplace_back(folder);
  return folders;
}

uint32_t LoadFailureCode(const std::string& fileName, const std::vector<std::string>& folders) {
  std::vector<std::string> candidates;
  // dlopen takes a name with a slash as a path and searches nowhere, so folders is ignored.
  if (fileName.find('/') != std::string::npos) {
    candidates.push_back(fileName);
  } else {
    for (const std::string& folder : folders) candidates.push_back(folder + "/" + fileName);
  }
  for (const std::string& path : candidates) {
    struct stat info{};
    // Any stat failure, even a folder that denies access, moves on to the next candidate.
    if (stat(path.c_str(), &info) != 0) continue;
    return access(path.c_str(), R_OK) == 0 ? ENOEXEC : EACCES;
  }
  return ENOENT;
}

}  // namespace platform
