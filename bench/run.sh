#!/usr/bin/env bash
# Benchmarks (not tests): installs what they play with, builds the tools,
# makes their media and prints a report in Markdown. About 9 minutes per
# sound server, plus 3 for the file-length and render benches.
#
#   bench/run.sh [BUILD_DIR]      (default: build)
#
# BUILD_DIR holds the player measured (BUILD_DIR/bin). When it is a build of
# this tree (or a new folder) it is brought up to date and the tools are built
# there too; any other build (another worktree's, or a copy of its bin/) is
# only read, and the tools, media and logs go to this tree's build/.
#
# Against sox `play` and ogg123, in one run, into a private null sink:
# 1. exec -> first audible sample, the process's CPU and the server's CPU
#    spent on it per second of playback, peak RSS (interleaved rounds), with
#    the floor players beside them (libvorbisfile into libpulse-simple, and
#    into a pw_stream under PipeWire);
# 2. key -> heard, the player in a pseudo-terminal over a steady noise BGM;
# 3. dropouts while every core is kept busy;
# 4. call stalls: how long each export of the library holds the caller,
#    beside the bare libvorbisfile work on the same files;
# each under every server in BENCH_SERVERS (default: pulseaudio pipewire).
# Then 5. peak memory against file length, 6. the library's offline render
# against a bare decode and 7. under PipeWire, the player through PipeWire's
# own output against its pulse output (bench/pipewire-outputs.sh).
#
# BENCH_ROUNDS (5) rounds in 1 and 4, BENCH_PRESSES (5) presses a key in 2.
# The main figures also go to a TSV, drawn as bench-work/.../results.svg
# (bench_chart); bench/results.svg and bench/results.tsv are copies of a run.
#
# BENCH_WINE=WIN_BUILD[:BASE_WIN_BUILD] adds the Windows build under Wine,
# beside another cross build (bench/wine.sh; about 3 minutes a round).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
servers=${BENCH_SERVERS:-pulseaudio pipewire}

echo "== packages" >&2
"$root/scripts/install-deps.sh" bench >&2

ours() { [[ -f "$1/CMakeCache.txt" ]] && grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$1/CMakeCache.txt"; }
configure() {
  ours "$1" || cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}
[[ -f "$build/CMakeCache.txt" || -x "$build/bin/davoridud_eravav" ]] || configure "$build"
if ours "$build"; then tools=$build; else tools=$root/build; configure "$tools"; fi
# Again, so that the floor players' libraries installed just now are found.
cmake "$tools" >/dev/null
echo "== build (player: $build, tools: $tools)" >&2
targets=(make_bench_media bench_live_playback bench_key_latency bench_dropout bench_memory_flat
  bench_render_vs_decode bench_call_stalls bench_floor_pulse bench_floor_pipewire bench_chart)
[[ "$tools" == "$build" ]] && targets+=(davoridud_eravav ravozezuz)
nice -n 10 cmake --build "$tools" -j2 --target "${targets[@]}" >/dev/null
player=$build/bin/davoridud_eravav
[[ -x "$player" ]] || { echo "bench: no player at $player" >&2; exit 1; }

label=$(echo "$build" | tr '/' '_')
work=$tools/bench-work/$label
mkdir -p "$work/logs"
echo "== media ($work)" >&2
[[ -f "$work/music.ogg" ]] || "$tools/bench/make_bench_media" "$work"
# The file-length bench wants a short and a long BGM of the same music.
[[ -f "$work/bgm_1min.ogg" ]] || sox "$work/music.ogg" -C 5 "$work/bgm_1min.ogg" repeat 4
[[ -f "$work/bgm_60min.ogg" ]] || sox "$work/music.ogg" -C 0 "$work/bgm_60min.ogg" repeat 299
# The call stalls load a BGM of about 1.6 MB and play a 1.5 s SE.
[[ -f "$work/bgm_168s.ogg" ]] || sox "$work/music.ogg" -C 5 "$work/bgm_168s.ogg" repeat 13
[[ -f "$work/se_1500ms.ogg" ]] || sox "$work/music.ogg" -C 5 "$work/se_1500ms.ogg" trim 1 1.5
figures=$work/figures.tsv
rm -f "$figures"
mkdir -p "$work/stalls"

echo "# Benchmark run"
echo
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
  "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)," \
  "Debian $(cat /etc/debian_version), load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "- player: $player (built from ${src:-?}: $(git -C "${src:-/}" log -1 --format='%h %s' 2>/dev/null || echo '?'))"
echo "- library links: $(ldd "$build/bin/ravozezuz.dll" | wc -l) libraries"
echo "- sox $(dpkg-query -W -f='${Version}' sox), vorbis-tools $(dpkg-query -W -f='${Version}' vorbis-tools)," \
  "pulseaudio $(dpkg-query -W -f='${Version}' pulseaudio), pipewire $(dpkg-query -W -f='${Version}' pipewire)"
echo

server_dir=$work/server
trap '"$root/bench/pulse-server.sh" stop "$server_dir"' EXIT
for server in $servers; do
  "$root/bench/pulse-server.sh" stop "$server_dir"
  if ! PULSE_SERVER=$("$root/bench/pulse-server.sh" start "$server_dir" 48000 "$server"); then
    echo "## $server: the server did not start (see $server_dir)"
    echo
    continue
  fi
  export PULSE_SERVER PULSE_CLIENTCONFIG="$server_dir/client.conf"
  # The native PipeWire floor player finds the server's socket there.
  export PIPEWIRE_RUNTIME_DIR="$server_dir/run"
  floors=(--floor-pulse "$tools/bench/bench_floor_pulse")
  [[ "$server" == pipewire ]] && floors+=(--floor-pipewire "$tools/bench/bench_floor_pipewire")

  echo "## 1. Start-up, CPU and memory: 12 s of music ($server)"
  echo
  echo '```'
  "$tools/bench/bench_live_playback" --player "$player" --file "$work/music.ogg" --seconds 12 \
    --rounds "${BENCH_ROUNDS:-5}" --server-pids "$(paste -sd, "$server_dir/pids")" \
    --logs "$work/logs" "${floors[@]}" --tsv "$figures" --tag "$server"
  echo '```'
  echo
  echo "## 2. Key -> heard over a steady noise BGM ($server)"
  echo
  echo '```'
  "$tools/bench/bench_key_latency" --player "$player" --bgm "$work/noise_60s.ogg" \
    --se "$work/se.ogg" --presses "${BENCH_PRESSES:-5}" --log "$work/logs/keys-$server.out" \
    --levels "$work/logs/levels-$server.txt" --tsv "$figures" --tag "$server"
  echo '```'
  echo
  echo "## 3. Dropouts: 20 s of noise, both cores kept busy ($server)"
  echo
  echo '```'
  "$tools/bench/bench_dropout" --player "$player" --file "$work/noise_20s.ogg" --seconds 20 \
    --logs "$work/logs"
  echo '```'
  echo
  echo "## 4. Call stalls: how long each call holds the caller ($server)"
  echo
  # The library's default output, as a game gets it.
  env -u RAVOZEZUZ_AUDIO "$tools/bench/bench_call_stalls" --library "$build/bin/ravozezuz.dll" \
    --bgm "$work/bgm_168s.ogg" --se "$work/se_1500ms.ogg" --work "$work/stalls" \
    --rounds "${BENCH_ROUNDS:-5}" --tsv "$figures" --tag "$server"
  echo

  "$root/bench/pulse-server.sh" stop "$server_dir"
  unset PULSE_SERVER PULSE_CLIENTCONFIG PIPEWIRE_RUNTIME_DIR
done
trap - EXIT

echo "## 5. Peak memory against file length (no sound: RAVOZEZUZ_AUDIO=null)"
echo
echo '```'
# Plays 2 s, seeks to about 10 s before the end, plays 3 s more, quits.
for spec in "1min 10" "60min 718"; do
  set -- $spec
  printf '%-6s ' "$1"
  "$tools/bench/bench_memory_flat" --player "$player" \
    --file "$work/bgm_$1.ogg" --seek-presses "$2" --log "$work/logs/memory-$1.out"
done
echo '```'
echo
echo "## 6. Offline render (this tree's library core) against a bare ov_read_float loop"
echo
echo '```'
# At 48 kHz the library resamples the 44.1 kHz file; at 44.1 kHz it does not.
"$tools/bench/bench_render_vs_decode" "$work/bgm_1min.ogg" 48000 11
"$tools/bench/bench_render_vs_decode" "$work/bgm_1min.ogg" 44100 11
echo '```'
echo
echo "## 7. Under PipeWire: its own output against the pulse output"
echo
"$root/bench/pipewire-outputs.sh" "$build"
echo
# The Windows build under Wine, when asked for.
if [[ -n "${BENCH_WINE:-}" ]]; then
  IFS=: read -r wine_build wine_base <<<"$BENCH_WINE"
  BENCH_TOOLS=$tools "$root/bench/wine.sh" "$wine_build" ${wine_base:+"$wine_base"}
  echo
fi

echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (other jobs share the machine)."
measured=$(git -C "${src:-/}" log -1 --format='%h' 2>/dev/null || echo '?')
if "$tools/bench/bench_chart" "$figures" "$work/results.svg" \
  "Player and library built from $measured; run of $(date -u '+%Y-%m-%d %H:%M UTC'); ${BENCH_ROUNDS:-5} rounds, ${BENCH_PRESSES:-5} presses of each key"; then
  echo
  echo "Figures: $figures; chart: $work/results.svg."
fi
