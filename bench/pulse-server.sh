#!/usr/bin/env bash
# A private PulseAudio server with one null sink, reachable only through a
# unix socket in DIR (no TCP, no sound card, no user session needed):
#
#   bench/pulse-server.sh start DIR [RATE]   # prints the PULSE_SERVER value
#   bench/pulse-server.sh stop DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/native and
# PULSE_CLIENTCONFIG=DIR/client.conf; its sink is "bench", recorded from
# "bench.monitor".
set -euo pipefail

cmd=${1:?start or stop}
dir=${2:?folder for the server}
rate=${3:-48000}

case "$cmd" in
  start)
    mkdir -p "$dir/run" "$dir/config" "$dir/home"
    dir=$(cd "$dir" && pwd)
    printf 'autospawn = no\ndefault-server = unix:%s/native\n' "$dir" >"$dir/client.conf"
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config" \
      pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --realtime=false \
      --disable-shm=yes --log-target=stderr \
      --load="module-null-sink sink_name=bench format=float32le rate=$rate channels=2" \
      --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      if PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" \
        pactl info >/dev/null 2>&1; then
        echo "unix:$dir/native"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulse-server: the server did not come up; see $dir/server.log" >&2
    kill "$(cat "$dir/pid")" 2>/dev/null || true
    exit 1
    ;;
  stop)
    [[ -f "$dir/pid" ]] || exit 0
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$dir/pid"
    ;;
  *)
    echo "usage: $0 start|stop DIR [RATE]" >&2
    exit 2
    ;;
esac
