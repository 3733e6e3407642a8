#!/usr/bin/env bash
# Makes a build folder ready for the Ninja generator: one configured with
# another generator (Makefiles, from before) loses its cache, since CMake
# refuses to switch generators in place; what was built is built again once.
set -euo pipefail
build=$1
cache="$build/CMakeCache.txt"
if [[ -f "$cache" ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
