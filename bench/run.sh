#!/usr/bin/env bash
# Benchmarks (not tests): builds what they need, makes their media, and
# prints a report. Takes a few minutes (the 60-minute file is encoded once).
#
#   bench/run.sh [BUILD_DIR]      (default: build-bench)
#
# 1. offline render through the library against a bare ov_read_float loop;
# 2. the player, sox `play` and ogg123 playing one 20 s BGM into a private
#    PulseAudio server (null sink, unix socket only), interleaved rounds;
# 3. the player's peak memory with a 1-minute and a 60-minute BGM.
# Needs sox, vorbis-tools (ogg123), pulseaudio and pulseaudio-utils.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
work="$build/bench-work"
mkdir -p "$work/logs"

for tool in sox play ogg123 pulseaudio parec pactl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

echo "== build ($build)" >&2
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target davoridud_eravav ravozezuz make_demo_media \
  bench_render_vs_decode bench_live_playback bench_memory_flat >/dev/null

echo "== media ($work)" >&2
"$build/bin/make_demo_media" "$work" >/dev/null
# The demo BGM opens with a fade-in; the benches want sound from the first
# sample, so they take its loop (which starts at 4 s) and repeat it.
make_bgm() {  # seconds, quality, output
  [[ -f "$3" ]] || sox "$work/demo_bgm.ogg" -C "$2" "$3" trim 4 repeat $(($1 / 16 + 1)) trim 0 "$1"
}
make_bgm 20 5 "$work/bgm_20s.ogg"
make_bgm 60 5 "$work/bgm_1min.ogg"
make_bgm 3600 0 "$work/bgm_60min.ogg"

echo "# Benchmark run"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)," \
  "Debian $(cat /etc/debian_version)"
echo "- build: $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | cut -d= -f2)"
echo

echo "## 1. Offline render against a bare ov_read_float loop"
echo
echo '```'
# At 48 kHz the library resamples the 44.1 kHz file; at 44.1 kHz it does not.
"$build/bench/bench_render_vs_decode" "$work/bgm_1min.ogg" 48000 11
"$build/bench/bench_render_vs_decode" "$work/bgm_1min.ogg" 44100 11
echo '```'
echo

echo "## 2. Playing 20 s into a private PulseAudio server"
echo
pulse="$work/pulse"
"$root/bench/pulse-server.sh" stop "$pulse"
PULSE_SERVER=$("$root/bench/pulse-server.sh" start "$pulse" 48000)
export PULSE_SERVER PULSE_CLIENTCONFIG="$pulse/client.conf"
trap '"$root/bench/pulse-server.sh" stop "$pulse"' EXIT
echo '```'
"$build/bench/bench_live_playback" --player "$build/bin/davoridud_eravav" \
  --file "$work/bgm_20s.ogg" --seconds 20 --rounds "${BENCH_ROUNDS:-3}" --logs "$work/logs"
echo '```'
"$root/bench/pulse-server.sh" stop "$pulse"
trap - EXIT
unset PULSE_SERVER PULSE_CLIENTCONFIG
echo

echo "## 3. Peak memory against file length (SDL_AUDIODRIVER=dummy)"
echo
echo '```'
# Plays 2 s, seeks to about 10 s before the end, plays 3 s more, quits.
for spec in "1min 10" "60min 718"; do
  set -- $spec
  printf '%-6s ' "$1"
  "$build/bench/bench_memory_flat" --player "$build/bin/davoridud_eravav" \
    --file "$work/bgm_$1.ogg" --seek-presses "$2" --log "$work/logs/memory-$1.out"
done
echo '```'
