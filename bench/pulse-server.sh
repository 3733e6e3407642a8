#!/usr/bin/env bash
# A private PulseAudio-protocol server with one null sink, reachable only
# through a unix socket in DIR (no TCP, no sound card, no user session):
#
#   bench/pulse-server.sh start DIR [RATE] [pulseaudio|pipewire]
#       prints the PULSE_SERVER value; DIR/pids lists the server's processes
#   bench/pulse-server.sh stop DIR
#
# Clients reach it with PULSE_SERVER=unix:DIR/native and
# PULSE_CLIENTCONFIG=DIR/client.conf; its sink is "bench", recorded from
# "bench.monitor".
#
# pipewire: PipeWire with the sink in its own configuration, WirePlumber to
# link streams, and pipewire-pulse for the protocol. WirePlumber will not
# run without a session bus, so a private dbus-daemon comes up first.
set -euo pipefail

cmd=${1:?start or stop}
dir=${2:?folder for the server}
rate=${3:-48000}
flavour=${4:-pulseaudio}

stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    # A zombie counts as gone: its parent may be a shell that has moved on.
    [[ "$(ps -o stat= -p "$1" 2>/dev/null)" =~ ^[^Z] ]] || return 0
    sleep 0.1
  done
}

start_pulseaudio() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --realtime=false \
    --disable-shm=yes --log-target=stderr \
    --load="module-null-sink sink_name=bench format=float32le rate=$rate channels=2" \
    --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    </dev/null >"$dir/server.log" 2>&1 &
  echo $! >>"$dir/pids"
}

start_pipewire() {
  mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/pipewire/pipewire-pulse.conf.d" \
    "$dir/config/wireplumber/bluetooth.lua.d"
  # WirePlumber's Bluetooth monitor wants logind and, on a machine without
  # it (a container, a chroot), takes the whole session manager down.
  echo "-- no Bluetooth here" >"$dir/config/wireplumber/bluetooth.lua.d/90-enable-all.lua"
  cat >"$dir/config/pipewire/pipewire.conf.d/bench.conf" <<CONF
context.properties = { default.clock.rate = $rate }
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = "bench"
      media.class = "Audio/Sink"
      audio.format = F32
      audio.rate = $rate
      audio.position = "FL,FR"
      monitor.channel-volumes = true
    }
  }
]
CONF
  cat >"$dir/config/pipewire/pipewire-pulse.conf.d/bench.conf" <<CONF
pulse.properties = { server.address = [ "unix:$dir/native" ] }
CONF
  dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile \
    </dev/null >"$dir/dbus.log" 2>&1 &
  echo $! >"$dir/dbus.pid"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PIPEWIRE_RUNTIME_DIR="$dir/run"
  for _ in $(seq 50); do [[ -S "$dir/bus" ]] && break; sleep 0.1; done
  pipewire </dev/null >"$dir/server.log" 2>&1 &
  echo $! >>"$dir/pids"
  for _ in $(seq 50); do [[ -S "$dir/run/pipewire-0" ]] && break; sleep 0.1; done
  pipewire-pulse </dev/null >"$dir/pulse.log" 2>&1 &
  echo $! >>"$dir/pids"
  wireplumber </dev/null >"$dir/session.log" 2>&1 &
  echo $! >>"$dir/pids"
}

case "$cmd" in
  start)
    mkdir -p "$dir/run" "$dir/config" "$dir/home"
    chmod 700 "$dir/run"
    dir=$(cd "$dir" && pwd)
    rm -f "$dir/pids" "$dir/native"
    printf 'autospawn = no\ndefault-server = unix:%s/native\n' "$dir" >"$dir/client.conf"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config"
    case "$flavour" in
      pulseaudio) start_pulseaudio ;;
      pipewire) start_pipewire ;;
      *) echo "pulse-server: unknown server $flavour" >&2; exit 2 ;;
    esac
    for _ in $(seq 100); do
      # Up once the sink is there and is the default (WirePlumber picks it).
      if PULSE_SERVER="unix:$dir/native" PULSE_CLIENTCONFIG="$dir/client.conf" \
        pactl info 2>/dev/null | grep -q '^Default Sink: bench$'; then
        echo "unix:$dir/native"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulse-server: the server did not come up; see $dir/*.log" >&2
    "$0" stop "$dir"
    exit 1
    ;;
  stop)
    if [[ -f "$dir/pids" ]]; then
      for pid in $(tac "$dir/pids"); do stop_pid "$pid"; done
      rm -f "$dir/pids"
    fi
    if [[ -f "$dir/dbus.pid" ]]; then
      stop_pid "$(cat "$dir/dbus.pid")"
      rm -f "$dir/dbus.pid"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR [RATE] [pulseaudio|pipewire]" >&2
    exit 2
    ;;
esac
