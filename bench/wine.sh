#!/usr/bin/env bash
# The Windows player and library under Wine, one cross build beside another
# (bench_wine_player): key -> heard, CPU, dropouts with both cores busy, as
# Markdown. About 3 minutes a round.
#
#   bench/wine.sh WIN_BUILD [BASE_WIN_BUILD]
#
# WIN_BUILD is a cross build (scripts/build-windows.sh): its bin/ is
# measured, and its tests/wine/ has the Wine suite's launcher and desktop
# holder. BASE_WIN_BUILD's bin/ (another tree's, main's say) is measured
# beside it, rounds interleaved. The tools and media are built in this
# tree's build/ (BENCH_TOOLS overrides). Each run gets a fresh Wine prefix
# and a private PulseAudio null sink (bench/pulse-server.sh); Wine plays
# into it through its PulseAudio driver.
#
# BENCH_WINE_ROUNDS (3) rounds, BENCH_WINE_PRESSES (3) presses of each key
# in a round; BENCH_WINE_DROPOUTS=0 leaves the loaded runs out;
# BENCH_WINE_EXTRA="NAME=BIN_DIR ..." measures more folders beside them.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=$(realpath "${1:?usage: bench/wine.sh WIN_BUILD [BASE_WIN_BUILD]}")
base=${2:+$(realpath "$2")}
tools=$(realpath -m "${BENCH_TOOLS:-$root/build}")

wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || true)
[[ -n "$wine" ]] || { echo "bench/wine.sh: no wine64" >&2; exit 1; }
launcher=$win/tests/wine/wine_launcher.exe
holder=$win/tests/wine/wine_desktop_holder.exe
for f in "$launcher" "$holder" "$win/bin/davoridud_eravav.exe" ${base:+"$base/bin/ravozezuz.dll"}; do
  [[ -f "$f" ]] || { echo "bench/wine.sh: missing $f" >&2; exit 1; }
done

[[ -f "$tools/CMakeCache.txt" ]] || cmake -S "$root" -B "$tools" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$tools" -j2 --target make_bench_media bench_wine_player >/dev/null
work=$tools/bench-work/wine
mkdir -p "$work"
[[ -f "$work/noise_60s.ogg" ]] || "$tools/bench/make_bench_media" "$work" >/dev/null

# Names the builds by the commit of the tree they were built from.
label() {
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  local commit
  commit=$(git -C "${src:-/}" log -1 --format=%h 2>/dev/null || echo "?")
  [[ -n "$(git -C "${src:-/}" status --porcelain -- ravozezuz 2>/dev/null)" ]] && commit+="+changes"
  echo "$commit"
}
builds=(--build "$(label "$win")=$win/bin")
[[ -n "$base" ]] && builds+=(--build "$(label "$base") (base)=$base/bin")
for extra in ${BENCH_WINE_EXTRA:-}; do builds+=(--build "$extra"); done

prefix=/tmp/davoridud-bench-wine-$$
server_dir=$work/server
cleanup() {
  "$root/tests/wine/wine_prefix.sh" stop "$prefix" >/dev/null 2>&1 || true
  "$root/bench/pulse-server.sh" stop "$server_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT
"$root/tests/wine/wine_prefix.sh" start "$prefix" "$wine" "$holder" >/dev/null
"$root/bench/pulse-server.sh" stop "$server_dir"
PULSE_SERVER=$("$root/bench/pulse-server.sh" start "$server_dir" 48000 pulseaudio)
export PULSE_SERVER PULSE_CLIENTCONFIG="$server_dir/client.conf"

echo "## The Windows build under Wine: $(printf '%s ' "${builds[@]}" | sed 's/--build //g')"
echo
echo "- $("$wine" --version), Wine's PulseAudio driver into a private PulseAudio null sink" \
  "(pulseaudio $(dpkg-query -W -f='${Version}' pulseaudio 2>/dev/null || echo '?')), load average at the start" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo '```'
"$tools/bench/bench_wine_player" --wine "$wine" --prefix "$prefix" --launcher "$launcher" "${builds[@]}" \
  --bgm "$work/noise_60s.ogg" --noise "$work/noise_20s.ogg" --se "$work/se.ogg" --work "$work/runs" \
  --rounds "${BENCH_WINE_ROUNDS:-3}" --presses "${BENCH_WINE_PRESSES:-3}" --dropouts "${BENCH_WINE_DROPOUTS:-1}" \
  --server-pids "$(paste -sd, "$server_dir/pids")"
echo '```'
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
