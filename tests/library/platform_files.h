// What the bad-file tests need of the platform's file system.
#pragma once

#include <string>
#include <vector>

namespace fixture {
class TempFolder;
}

namespace rvz_test {

struct NonRegularPath {
  std::string name;
  std::string path;
};

// Paths that name something other than a regular file (a pipe with no
// writer, a device), made in `dir` where they must be made.
std::vector<NonRegularPath> NonRegularPaths(const fixture::TempFolder& dir);

// Takes every read permission away from the file; false where the test
// runs with rights that ignore permissions.
bool MakeUnreadable(const std::string& path);

}  // namespace rvz_test
