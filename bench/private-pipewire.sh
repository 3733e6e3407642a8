# Sourced by the benches that play under PipeWire alone:
#
#   use_private_pipewire DIR
#
# starts a private PipeWire (bench/pulse-server.sh) in DIR, stops it when the
# script exits, and exports what its clients need to find it: PULSE_SERVER,
# PULSE_CLIENTCONFIG and PIPEWIRE_RUNTIME_DIR.
use_private_pipewire() {
  local server=${BASH_SOURCE[0]%/*}/pulse-server.sh
  trap "\"$server\" stop \"$1\"" EXIT
  "$server" stop "$1"
  PULSE_SERVER=$("$server" start "$1" 48000 pipewire)
  export PULSE_SERVER PULSE_CLIENTCONFIG="$1/client.conf" PIPEWIRE_RUNTIME_DIR="$1/run"
}
