// Command-line bytes become wide paths through the one lossless mapping, so
// any file name reaches the library unchanged, whatever the locale.
#include <string>
#include <vector>

#include "player/program_driver.h"
#include "ravozezuz/wide_path.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(widepath::WidePathFromBytes(argv[i]));
  return RunProgram(args);
}
