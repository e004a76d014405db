#!/usr/bin/env bash
# The exchange benchmark: the native build on the pty and TCP, then the DLL
# under Wine on COM20 (VN_COM=n for another number) and TCP for comparison.
# Builds first.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
bash "$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/lib.sh"

echo "== native"
"$VN_ROOT/build/native/bench/exchange_bench" "${1:-20}"

echo "== veltranova.dll under Wine"
bin="$VN_ROOT/build/win32/bin"
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
com=${VN_COM:-20}
simulator_for_wine "$VN_ROOT" "$work" "$com"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com "$com" bench
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$SIM_TCP_PORT" bench
