#!/usr/bin/env bash
# Cross-builds the Windows player and playback library
# (build-win/bin/davoridud_eravav.exe and ravozezuz.dll, statically linked),
# the Windows builds of the library's tests and of the test library with
# Debian's mingw-w64. Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows-deps.sh build-win/deps
cmake -S . -B build-win \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DWARNINGS_AS_ERRORS=ON \
  -DBUILD_TESTING=ON \
  "$@"
cmake --build build-win -j2

