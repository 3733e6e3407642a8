#!/usr/bin/env bash
# Cross-builds the Windows player and playback library
# (build-win/bin/davoridud_eravav.exe and ravozezuz.dll, statically linked),
# the Windows builds of the library's tests and of the test library with
# Debian's mingw-w64, and the release archive
# dist/davoridud_eravav-windows-x64.zip. Extra arguments go to the configure
# step.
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

# The release archive: the player, the library and how to run them, in one
# folder.
release=build-win/release/davoridud_eravav-windows-x64
rm -rf build-win/release
mkdir -p "$release" dist
cp build-win/bin/davoridud_eravav.exe build-win/bin/ravozezuz.dll packaging/windows/README.txt "$release/"
x86_64-w64-mingw32-strip --strip-unneeded "$release"/*.exe "$release"/*.dll
rm -f dist/davoridud_eravav-windows-x64.zip
(cd build-win/release &&
  cmake -E tar cf ../../dist/davoridud_eravav-windows-x64.zip --format=zip davoridud_eravav-windows-x64)
