#!/usr/bin/env bash
# The exchange benchmark: the native build on the pty and TCP, then the DLL
# under Wine on COM20 and TCP for comparison. Builds first.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$VN_ROOT/scripts/build.sh" >/dev/null
source "$VN_ROOT/scripts/setup.sh"

echo "== native"
"$VN_ROOT/build/native/bench/exchange_bench" "${1:-20}"

echo "== veltranova.dll under Wine"
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$work"' EXIT
"$VN_ROOT/build/native/tools/simulator/veltranova-sim" --tcp 0 --pty \
  --pty-link "$WINEPREFIX/dosdevices/com20" >"$work/out" &
sim=$!
for _ in $(seq 100); do grep -q '^ready' "$work/out" && break; sleep 0.05; done
port=$(sed -n 's/^tcp .*:\([0-9]*\)$/\1/p' "$work/out")
bin="$VN_ROOT/build/win32/bin"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com 20 bench
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$port" bench
