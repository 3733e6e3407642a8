// What the install suite's tests share: `cmake --install` of the build into
// a prefix, and shell commands with their output kept in a file.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace install_test {

// The command's exit status; its output (both streams) goes to `log`.
inline int Shell(const std::string& command, const std::string& log) {
  const std::string line = "(" + command + ") > '" + log + "' 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline int InstallInto(const std::string& prefix, const std::string& log) {
  return Shell(std::string(CMAKE_COMMAND) + " --install '" + BUILD_DIR + "' --prefix '" + prefix + "'", log);
}

}  // namespace install_test
