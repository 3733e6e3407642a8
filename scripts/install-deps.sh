#!/usr/bin/env bash
# Installs the Debian packages the build needs. "run" is enough to build and
# play (GoogleTest included: the build configures the suites by default);
# "test" adds what the test suites need (the Windows cross-compiler and
# Wine, locales, a PulseAudio server and a PipeWire daemon with its session
# manager, pulse server and session bus to play into and record from, man to
# find the installed manual page, clang for the fuzz targets); "bench"
# adds what bench/run.sh plays and records with (the players compared,
# PulseAudio, PipeWire's pulse server and its session bus, and PipeWire's
# client headers for the native floor player, and SDL2_mixer's and OpenAL
# Soft's for the game's load beside them).
# dpkg-dev also serves the Windows build's apt-get source of the codecs.
set -euo pipefail

profile=${1:-run}
packages=(cmake ninja-build g++ make pkg-config dpkg-dev file libvorbis-dev libsoxr-dev libpipewire-0.3-dev
  libpulse-dev libasound2-dev libgtest-dev)
if [ "$profile" = test ]; then
  packages+=(locales g++-mingw-w64-x86-64-posix wine64 wine pulseaudio pulseaudio-utils man-db
    pipewire pipewire-pulse wireplumber dbus-daemon)
  # libFuzzer targets: clang and its runtime libraries (scripts/fuzz).
  packages+=(clang libclang-rt-14-dev)
fi
if [ "$profile" = bench ]; then
  packages+=(sox libsox-fmt-pulse vorbis-tools pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber dbus-daemon libpipewire-0.3-dev)
  # The libraries a game would use instead, for bench/game-load.sh.
  packages+=(libsdl2-mixer-dev libopenal-dev)
fi

# One query for all of them: scripts/play runs this before every start.
declare -A installed=()
while read -r name want ok state; do
  [ "$ok $state" = "ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
