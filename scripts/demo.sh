#!/usr/bin/env bash
# The library's main job against the bundled simulator: builds everything,
# starts the simulator on TCP and on a pty that Wine sees as COM20 (VN_COM=n
# for another number), and runs the command-line client (which loads
# veltranova.dll) over both links.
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

echo "== TCP, simulator on 127.0.0.1:$SIM_TCP_PORT"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$SIM_TCP_PORT" ver probe
echo "== serial, simulator on COM$com"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com "$com" probe state
