#!/usr/bin/env bash
# The exchange benchmark: one table, the native library against the
# simulator on a pty paced at 9600 baud and on TCP, both drain modes.
# Builds it first in its own build directory, optimised and without the
# sanitizers of the test build (VN_BENCH_BUILD=dir for another one).
# Arguments: rounds per exchange row (10) and sales per capture (200).
# VN_WINE=1 afterwards also runs the client's bench against veltranova.dll
# under Wine on COM20 (VN_COM=n for another number) and TCP.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
build=${VN_BENCH_BUILD:-$VN_ROOT/build/bench}
log=$build.log
mkdir -p "$(dirname "$build")"
if ! { cmake -S "$VN_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVN_SANITIZE=OFF &&
  cmake --build "$build" --target exchange_bench forecourt_bench veltranova-server veltranova-sim veltranova-cli veltranova-collect -j "${VN_JOBS:-$(nproc)}"; } >"$log" 2>&1 </dev/null; then
  echo "bench: build failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi

echo "== native ($(nproc) cores)"
"$build/bench/exchange_bench" "${1:-10}" "${2:-200}"
echo "== the forecourt server: commands against one exchange beside the poll and the capture, /api/v1/forecourt, idle CPU (TCP, every drain)"
python3 "$VN_ROOT/bench/server_bench.py" "$build"
echo "== the head office's collector: 200 stations into PostgreSQL (rows/s, stored-to-collected delay)"
python3 "$VN_ROOT/bench/collect_bench.py" "$build"

[ "${VN_WINE:-0}" = 1 ] || exit 0
bash "$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/lib.sh"
echo "== veltranova.dll under Wine"
bin="$VN_ROOT/build/win32/bin"
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
com=${VN_COM:-20}
simulator_for_wine "$VN_ROOT" "$work" "$com"
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --com "$com" bench
wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$SIM_TCP_PORT" bench
