#!/usr/bin/env bash
# Under PipeWire, the player through PipeWire's own output against its pulse
# output (through pipewire-pulse), side by side in one run; prints Markdown.
# bench/run.sh runs it after its own sections; alone:
#
#   bench/pipewire-outputs.sh [BUILD_DIR]      (default: build)
#
# Twice. With the bench's recorder at its usual 10 ms: PipeWire then runs
# the whole graph at the recorder's period (256 frames), whatever the
# player asks for, and the recorder's client (pipewire-pulse) wakes every
# period anyway. Then as on a desktop where nothing asks for less: CPU with
# no recorder at all, keys with the recorder at 100 ms, so that the
# player's own request sets the period (the output's default, 1024 frames,
# and 512, against pulse). Each time 1. start-up (the first only), process
# and server CPU, peak RSS (bench_outputs, interleaved rounds), 2. key ->
# heard (bench_key_latency, one run per output), 3. dropouts of the
# pipewire output with both cores kept busy (bench_dropout).
#
# BENCH_ROUNDS (5) rounds in 1, BENCH_PRESSES (5) presses a key in 2.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")

ours() { [[ -f "$1/CMakeCache.txt" ]] && grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$1/CMakeCache.txt"; }
configure() {
  ours "$1" || cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}
[[ -f "$build/CMakeCache.txt" || -x "$build/bin/davoridud_eravav" ]] || configure "$build"
if ours "$build"; then tools=$build; else tools=$root/build; configure "$tools"; fi
targets=(make_bench_media bench_outputs bench_key_latency bench_dropout)
[[ "$tools" == "$build" ]] && targets+=(davoridud_eravav ravozezuz)
nice -n 10 cmake --build "$tools" -j2 --target "${targets[@]}" >/dev/null
player=$build/bin/davoridud_eravav

work=$tools/bench-work/outputs
mkdir -p "$work/logs"
[[ -f "$work/music.ogg" ]] || "$tools/bench/make_bench_media" "$work" >&2

server_dir=$work/server
source "$root/bench/private-pipewire.sh"
use_private_pipewire "$server_dir"
pids=$(paste -sd, "$server_dir/pids")

# Key -> heard, one run per output, as one table: each key's median / worst.
keys() {
  local tag=$1 o
  shift
  for o in "$@"; do
    BENCH_PLAYER_OUTPUT=$o "$tools/bench/bench_key_latency" --player "$player" --bgm "$work/noise_60s.ogg" \
      --se "$work/se.ogg" --presses "${BENCH_PRESSES:-5}" --log "$work/logs/keys-$o-$tag.out" \
      >"$work/logs/keys-$o-$tag.md"
  done
  printf '| key -> heard, ms (median / worst) |'
  printf ' %s |' "$@"
  printf '\n|---|'
  printf -- '---|%.0s' "$@"
  echo
  for o in "$@"; do echo "$work/logs/keys-$o-$tag.md"; done | xargs awk -F'|' '
    FNR == 1 { n++ }
    /^\| [a-zA-Z]/ && $2 !~ /^ key / {
      k = $2; gsub(/^ +| +$/, "", k)
      if (!(k in seen)) { seen[k] = 1; order[++m] = k }
      cell[k, n] = sprintf("%.1f / %.1f", $3, $4)
    }
    END {
      for (i = 1; i <= m; i++) {
        printf "| %s |", order[i]
        for (j = 1; j <= n; j++) printf " %s |", cell[order[i], j]
        print ""
      }
    }'
  echo
}

outputs() {
  "$tools/bench/bench_outputs" --player "$player" --file "$work/music.ogg" --seconds 12 \
    --rounds "${BENCH_ROUNDS:-5}" --server-pids "$pids" --logs "$work/logs" --outputs "$@"
}

dropouts() {
  echo "Dropouts, 20 s of noise with both cores kept busy, the player with RAVOZEZUZ_AUDIO=$1:"
  echo
  BENCH_PLAYER_OUTPUT=$1 "$tools/bench/bench_dropout" --player "$player" --file "$work/noise_20s.ogg" \
    --seconds 20 --logs "$work/logs"
  echo
}

echo "### The recorder at 10 ms: the graph runs at 256 frames for every output"
echo
echo '```'
BENCH_RECORDER_MS=10 outputs pipewire,pulse
echo '```'
echo
BENCH_RECORDER_MS=10 keys 10 pipewire pulse
BENCH_RECORDER_MS=10 dropouts pipewire

echo "### As on a desktop: the player's request sets the graph's period"
echo
echo "CPU and memory with nothing recording; keys with the recorder at 100 ms."
echo
echo '```'
outputs pipewire:512,pipewire,pulse --no-recorder 1
echo '```'
echo
BENCH_RECORDER_MS=100 keys 100 pipewire:512 pipewire pulse
BENCH_RECORDER_MS=100 dropouts pipewire
