#!/usr/bin/env bash
# Installs the Debian packages the build needs. "run" is enough to build and
# play (GoogleTest included: the build configures the suites by default);
# "test" adds what the test suites need (the Windows cross-compiler and
# Wine, locales).
set -euo pipefail

profile=${1:-run}
packages=(cmake g++ make pkg-config libvorbis-dev libsdl2-dev libsoxr-dev libgtest-dev)
if [ "$profile" = test ]; then
  packages+=(locales g++-mingw-w64-x86-64-posix wine64 wine)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
