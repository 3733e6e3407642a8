#!/usr/bin/env bash
# The private PulseAudio server of the Wine suite's real playback test
# (bench/pulse-server.sh: one null sink, a unix socket only) and a recording
# of its sink's monitor, raw float32 stereo at 48 kHz:
#   pulse_recording.sh start DIR   DIR/monitor.raw grows from then on
#   pulse_recording.sh stop DIR    recorder and server gone, DIR removed
# Wine's PulseAudio driver reaches it with PULSE_SERVER=unix:DIR/native and
# PULSE_CLIENTCONFIG=DIR/client.conf.
set -euo pipefail
action=$1 dir=$2
server_script=$(dirname "$0")/../../bench/pulse-server.sh
case $action in
  start)
    rm -rf "$dir"
    mkdir -p "$dir"
    "$server_script" start "$dir" 48000 >/dev/null
    PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" \
      setsid parec -d bench.monitor --format=float32le --rate=48000 --channels=2 \
      --latency-msec=60 --raw </dev/null >"$dir/monitor.raw" 2>"$dir/parec.log" &
    echo $! >"$dir/parec.pid"
    ;;
  stop)
    if [ -f "$dir/parec.pid" ]; then
      kill "$(cat "$dir/parec.pid")" 2>/dev/null || true
    fi
    "$server_script" stop "$dir"
    rm -rf "$dir"
    ;;
esac
