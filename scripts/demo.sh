#!/usr/bin/env bash
# The library's main job against the bundled simulator: builds everything,
# starts the simulator on TCP and on a pty that Wine sees as COM20, and runs
# the command-line client (which loads veltranova.dll) over both links.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$VN_ROOT/scripts/build.sh" >/dev/null
source "$VN_ROOT/scripts/setup.sh"
source "$VN_ROOT/scripts/lib.sh"

bin="$VN_ROOT/build/win32/bin"
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
simulator_for_wine "$VN_ROOT" "$work"

echo "== TCP, simulator on 127.0.0.1:$SIM_TCP_PORT"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$SIM_TCP_PORT" ver probe
echo "== serial, simulator on COM20"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com 20 probe state
