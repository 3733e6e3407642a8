// Why dlopen failed, as an errno-style code: dlopen itself gives no code,
// and its text is translated, so look at the file the search would find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The folders dlopen searches for a bare file name, as far as they can be
// seen from here: the executable's own folder (its RUNPATH is $ORIGIN), the
// entries of LD_LIBRARY_PATH (an empty entry is the current folder), and the
// standard library folders. ldPath is the value of LD_LIBRARY_PATH (null
// when unset).
std::vector<std::string> LibrarySearchFolders(const std::string& exeFolder, const char* ldPath);

// 2 (ENOENT) when no file of that name is in any folder, 13 (EACCES) when
// the one found cannot be read, else 8 (ENOEXEC): found but not loadable.
uint32_t LoadFailureCode(const std::string& fileName, const std::vector<std::string>& folders);

}  // namespace platform
