#!/usr/bin/env bash
# The library's main job against the bundled simulator: builds everything,
# starts the simulator on TCP and on a pty that Wine sees as COM20 (VN_COM=n
# for another number), and runs the command-line client (which loads
# veltranova.dll) over both links: the version record, the probe, and the
# sales of the simulator's buffer, read and acknowledged one by one.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
bash "$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/lib.sh"

bin="$VN_ROOT/build/win32/bin"
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
com=${VN_COM:-20}
simulator_for_wine "$VN_ROOT" "$work" "$com"

cli() { wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" "$@"; }

# A few sales in the controller's buffer: short and long standard sales, the
# first presented with a wrong checksum, then identified and fiscal ones. The client reads
# each layout until the buffer is empty, acknowledging every sale after it
# has printed it.
queue_sales() {
  sim_control "sale short nozzle=01" "sale long nozzle=02" "sale long nozzle=03" \
    "present checksum" "sale long nozzle=04"
}

for link in tcp serial; do
  if [ $link = tcp ]; then
    echo "== TCP, simulator on 127.0.0.1:$SIM_TCP_PORT"
    args=(--tcp "127.0.0.1:$SIM_TCP_PORT")
    cli "${args[@]}" ver probe
  else
    echo "== serial, simulator on COM$com"
    args=(--com "$com")
    cli "${args[@]}" probe state
  fi
  queue_sales
  cli "${args[@]}" sales
  sim_control "sale fid nozzle=05" "sale fid nozzle=06"
  cli "${args[@]}" sales-fid
  sim_control "sale paf nozzle=07"
  cli "${args[@]}" sales-paf
done
