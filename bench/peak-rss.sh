#!/usr/bin/env bash
# Peak RSS under one private PipeWire, side by side in one run: the player
# through its pipewire output and through its pulse output (pipewire-pulse),
# sox `play` through pipewire-pulse, and a second player build if given.
# Each is read from /proc (VmHWM) SECONDS into the music, rounds
# interleaved; prints medians in Markdown.
#
#   bench/peak-rss.sh [BUILD_DIR [BASE_PLAYER]]     (default: build)
#
# BENCH_ROUNDS (5) rounds, BENCH_SECONDS (4) seconds. BENCH_SMAPS=DIR keeps
# each one's /proc/PID/smaps of the last round there.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
base=${2:-}
rounds=${BENCH_ROUNDS:-5}
seconds=${BENCH_SECONDS:-4}
player=$build/bin/davoridud_eravav
nice -n 10 cmake --build "$build" -j2 --target make_bench_media davoridud_eravav ravozezuz >/dev/null

work=$build/bench-work/peak-rss
mkdir -p "$work"
[[ -f "$work/music.ogg" ]] || "$build/bench/make_bench_media" "$work" >&2
server_dir=$work/server
source "$root/bench/private-pipewire.sh"
use_private_pipewire "$server_dir"

names=("player, pipewire" "player, pulse" "sox play")
[[ -n "$base" ]] && names+=("base player, pipewire")

# Starts contender $1 in the background (the subshell becomes it, so that
# $! is its pid); the player quits on the "q" typed after the reading.
start() {
  case $1 in
    0) RAVOZEZUZ_AUDIO=pipewire exec "$player" "$work/music.ogg" ;;
    1) RAVOZEZUZ_AUDIO=pulse exec "$player" "$work/music.ogg" ;;
    2) AUDIODRIVER=pulseaudio exec play -q "$work/music.ogg" ;;
    3) RAVOZEZUZ_AUDIO=pipewire exec "$base" "$work/music.ogg" ;;
  esac < <(sleep "$seconds"; sleep 0.5; echo q) >/dev/null 2>&1 &
}

declare -a samples
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < ${#names[@]}; k++)); do
    i=$(((k + r) % ${#names[@]}))  # the order turns each round
    start "$i"
    pid=$!
    sleep "$seconds"
    samples[i]+="$(awk '/^VmHWM/ { printf "%.2f ", $2 / 1024 }' "/proc/$pid/status")"
    [[ -n "${BENCH_SMAPS:-}" ]] && mkdir -p "$BENCH_SMAPS" && cp "/proc/$pid/smaps" "$BENCH_SMAPS/$i.smaps"
    [[ $i == 2 ]] && kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
done

echo "| peak RSS, MiB ($rounds rounds, VmHWM ${seconds} s in) | median | rounds |"
echo "|---|---|---|"
for ((i = 0; i < ${#names[@]}; i++)); do
  median=$(tr ' ' '\n' <<<"${samples[i]}" | grep . | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "| ${names[i]} | $median | ${samples[i]% } |"
done
