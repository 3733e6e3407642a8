#!/usr/bin/env bash
# Cross-builds the Windows player (build-win/bin/davoridud_eravav.exe,
# statically linked) and the Windows build of the test library with
# Debian's mingw-w64. Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-win \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DWARNINGS_AS_ERRORS=ON \
  -DBUILD_TESTING=ON \
  "$@"
cmake --build build-win -j2
