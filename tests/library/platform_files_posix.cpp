#include <sys/stat.h>
#include <unistd.h>

#include "library_test_support.h"
#include "platform_files.h"

namespace rvz_test {

std::vector<NonRegularPath> NonRegularPaths(const fixture::TempFolder& dir) {
  const std::string fifo = dir.Path("fifo.ogg");
  mkfifo(fifo.c_str(), 0600);  // no writer: open() would wait forever
  return {{"fifo", fifo}, {"device", "/dev/zero"}};
}

bool MakeUnreadable(const std::string& path) {
  if (geteuid() == 0) return false;  // root reads every file
  return chmod(path.c_str(), 0) == 0;
}

}  // namespace rvz_test
