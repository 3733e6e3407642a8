#!/usr/bin/env bash
# A game's load on the library beside SDL2_mixer and OpenAL Soft (with
# libvorbisfile streaming), side by side in one run: installs the packages,
# builds the harnesses, synthesises the media and prints a Markdown report
# with its table; the figures go to a TSV and a chart.
#
#   bench/game-load.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR/bin/ravozezuz.dll is the library measured; when BUILD_DIR is a
# build of this tree it is brought up to date and the tools are built there,
# else they go to this tree's build/.
#
# Outputs (BENCH_GAME_OUTPUTS, default "null pulse-44k pulse-48k"): null is
# each library's silent output (RAVOZEZUZ_AUDIO=null, SDL_AUDIODRIVER=dummy,
# ALSOFT_DRIVERS=null) at 48 kHz; pulse-44k and pulse-48k a private
# PulseAudio null sink at 44.1 kHz (nothing resamples the 44.1 kHz media) or
# 48 kHz, every library opened at the sink's rate. Workloads (game_load.cpp):
# bgm (1-16 streams) everywhere, se (8-64 voices) and calls (16 BGM + 64 SE)
# under null and pulse-44k, cache (peak RSS per cached SE) under null.
# BENCH_GAME_ROUNDS (5) rounds of BENCH_GAME_SECONDS (10) s windows; with
# BENCH_GAME_JOBS=2 the null output runs beside the pulse ones (about 50
# minutes instead of 80; each process's CPU is its own clock's either way).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
outputs=${BENCH_GAME_OUTPUTS:-null pulse-44k pulse-48k}
rounds=${BENCH_GAME_ROUNDS:-5}
seconds=${BENCH_GAME_SECONDS:-10}

echo "== packages" >&2
"$root/scripts/install-deps.sh" bench >&2

ours() { [[ -f "$1/CMakeCache.txt" ]] && grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$1/CMakeCache.txt"; }
configure() { ours "$1" || cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; }
[[ -f "$build/CMakeCache.txt" || -f "$build/bin/ravozezuz.dll" ]] || configure "$build"
if ours "$build"; then tools=$build; else tools=$root/build; configure "$tools"; fi
cmake "$tools" >/dev/null  # finds the peers' libraries installed just now
targets=(make_game_media bench_game_load bench_game_ours bench_game_sdl_mixer bench_game_openal
  bench_game_chart)
[[ "$tools" == "$build" ]] && targets+=(ravozezuz)
echo "== build (library: $build, tools: $tools)" >&2
nice -n 10 cmake --build "$tools" -j2 --target "${targets[@]}" >/dev/null
library=$build/bin/ravozezuz.dll
[[ -f "$library" ]] || { echo "game-load: no library at $library" >&2; exit 1; }

work=$tools/bench-work/game-load
media=$work/media
mkdir -p "$media"
echo "== media ($media)" >&2
[[ -f "$media/cache_long_16.ogg" ]] || "$tools/bench/make_game_media" "$media"
figures=$work/figures.tsv
rm -f "$work"/figures-*.tsv

src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
measured=$(git -C "${src:-/}" log -1 --format='%h' 2>/dev/null || echo '?')
echo "# A game's load: the library beside SDL2_mixer and OpenAL Soft"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "Debian $(cat /etc/debian_version), load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- library: $library (built from ${src:-?}: $(git -C "${src:-/}" log -1 --format='%h %s' 2>/dev/null || echo '?'))"
echo "- SDL2_mixer $(dpkg-query -W -f='${Version}' libsdl2-mixer-2.0-0), SDL2 $(dpkg-query -W -f='${Version}' libsdl2-2.0-0)," \
  "OpenAL Soft $(dpkg-query -W -f='${Version}' libopenal1) (resampler bsinc24), libvorbisfile $(dpkg-query -W -f='${Version}' libvorbisfile3)," \
  "pulseaudio $(dpkg-query -W -f='${Version}' pulseaudio)"
echo "- $rounds rounds, each a new process per library, ${seconds} s windows; medians of the rounds"
echo

harnesses=()
for h in ours sdl_mixer openal; do
  [[ -x "$tools/bench/bench_game_$h" ]] && harnesses+=(--harness "$tools/bench/bench_game_$h")
done

# One output's workloads: TAG WORKLOADS [RATE].
run_output() {
  local tag=$1 workloads=$2 rate=${3:-48000} kind=null server=$work/server-$1
  mkdir -p "$work/$tag"
  if [[ "$tag" == pulse-* ]]; then
    kind=pulse
    "$root/bench/pulse-server.sh" stop "$server"
    PULSE_SERVER=$("$root/bench/pulse-server.sh" start "$server" "$rate" pulseaudio) || {
      echo "game-load: the server at $rate Hz did not start (see $server)" >&2; return 1; }
    export PULSE_SERVER PULSE_CLIENTCONFIG=$server/client.conf
  fi
  "$tools/bench/bench_game_load" --tag "$tag" --output "$kind" --rate "$rate" --media "$media" \
    --work "$work/$tag" --library "$library" "${harnesses[@]}" --workloads "$workloads" \
    --rounds "$rounds" --seconds "$seconds" --tsv "$work/figures-$tag.tsv" \
    2>"$work/$tag/progress.log"
  [[ "$kind" == pulse ]] && "$root/bench/pulse-server.sh" stop "$server"
  return 0
}

trap 'for s in "$work"/server-*; do [[ -d "$s" ]] && "$root/bench/pulse-server.sh" stop "$s"; done' EXIT
pulse_outputs=()
null_job=
for tag in $outputs; do
  case "$tag" in
    null)
      if [[ "${BENCH_GAME_JOBS:-1}" == 2 ]]; then
        run_output null bgm,se,calls,cache & null_job=$!
      else
        run_output null bgm,se,calls,cache
      fi ;;
    pulse-44k) pulse_outputs+=("pulse-44k bgm,se,calls 44100") ;;
    pulse-48k) pulse_outputs+=("pulse-48k bgm 48000") ;;
    *) echo "game-load: unknown output $tag" >&2; exit 2 ;;
  esac
done
for output in "${pulse_outputs[@]}"; do
  # shellcheck disable=SC2086
  run_output $output
done
[[ -n "$null_job" ]] && wait "$null_job"
trap - EXIT

cat "$work"/figures-*.tsv >"$figures"
echo "## The table"
echo
"$tools/bench/bench_game_load" --table "$figures"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (other jobs share the machine)."
if "$tools/bench/bench_game_chart" "$figures" "$work/game_load.svg" \
  "Library built from $measured; run of $(date -u '+%Y-%m-%d %H:%M UTC'); $rounds rounds of ${seconds} s"; then
  echo
  echo "Figures: $figures; chart: $work/game_load.svg; logs: $work/*/logs."
fi
