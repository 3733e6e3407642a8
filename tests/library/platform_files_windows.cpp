#include <windows.h>

#include <string>

#include "library_test_support.h"
#include "platform_files.h"

namespace rvz_test {

std::vector<NonRegularPath> NonRegularPaths(const fixture::TempFolder&) {
  // A pipe that no one serves after its first client; kept for the process.
  const std::wstring name = L"\\\\.\\pipe\\rvz_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                            std::to_wstring(GetTickCount());
  CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  return {{"pipe", std::string(name.begin(), name.end())}, {"device", "NUL"}};
}

// Wine runs the suite with the Unix user's rights, which read every file
// the test can make.
bool MakeUnreadable(const std::string&) { return false; }

}  // namespace rvz_test
