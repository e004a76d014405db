#!/usr/bin/env bash
# The library's main job against the bundled simulator: builds everything,
# starts the simulator on TCP and on a pty that Wine sees as COM20, and runs
# the command-line client (which loads veltranova.dll) over both links.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$VN_ROOT/scripts/build.sh" >/dev/null
source "$VN_ROOT/scripts/setup.sh"

# Wine's service processes start quietly here, not holding our output open.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

bin="$VN_ROOT/build/win32/bin"
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
"$VN_ROOT/build/native/tools/simulator/veltranova-sim" --tcp 0 --pty \
  --pty-link "$WINEPREFIX/dosdevices/com20" >"$work/out" &
sim=$!
for _ in $(seq 100); do grep -q '^ready' "$work/out" && break; sleep 0.05; done
port=$(sed -n 's/^tcp .*:\([0-9]*\)$/\1/p' "$work/out")

echo "== TCP, simulator on 127.0.0.1:$port"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$port" ver probe
echo "== serial, simulator on COM20"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com 20 probe state
