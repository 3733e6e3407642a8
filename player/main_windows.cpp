// The Windows entry point: wide arguments straight from the command line.
#include <string>
#include <vector>

#include "player/program_driver.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunProgram(args);
}
