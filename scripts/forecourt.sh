#!/usr/bin/env bash
# A live forecourt in the browser: builds everything, starts the simulator
# with the demo station that fuels on its own
# (tools/simulator/stations/forecourt.json; demo.json where that station is
# not there yet) and veltranova-server.exe under Wine, which owns the
# controller link, captures every sale into a journal and serves the page.
# Prints the page's address and runs until Ctrl-C.
#
# VN_FORECOURT_PORT=n serves on another port (8771 by default);
# VN_DEMO_NO_BUILD=1 skips the build.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
[ -n "${VN_DEMO_NO_BUILD:-}" ] || bash "$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/lib.sh"

bin="$VN_ROOT/build/win32/bin"
port=${VN_FORECOURT_PORT:-8771}
station="$VN_ROOT/tools/simulator/stations/forecourt.json"
[ -f "$station" ] || station="$VN_ROOT/tools/simulator/stations/demo.json"
work=$(mktemp -d)
server_pid=
stop_all() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
  stop_simulator
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

wine_quiet_services
start_simulator "$VN_ROOT/build/native/tools/simulator/veltranova-sim" "$work" --tcp 0 --control 0 --station "$station"
# The nozzles the station file lists.
nozzles=$(python3 -c 'import json,sys; print(",".join(str(n["position"]) for n in json.load(open(sys.argv[1])).get("nozzles", [])) or "1-8")' "$station")

echo "forecourt: simulator $(basename "$station") on 127.0.0.1:$SIM_TCP_PORT (control $SIM_CONTROL_PORT)"
(cd "$work" && exec wine "$bin/veltranova-server.exe" --dll "$bin/veltranova.dll" --tcp "127.0.0.1:$SIM_TCP_PORT" \
  --listen "127.0.0.1:$port" --journal sales.journal --nozzles "$nozzles") >"$work/server.out" 2>&1 </dev/null &
server_pid=$!
for _ in $(seq 300); do
  grep -q '^ready' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready' "$work/server.out"; then
  echo "forecourt: the server did not start:" >&2
  cat "$work/server.out" >&2
  exit 1
fi
echo "forecourt: veltranova-server.exe under Wine, journal $work/sales.journal"
echo "forecourt: open http://127.0.0.1:$port/ (Ctrl-C stops)"
echo "forecourt: the simulator's control channel: 127.0.0.1:$SIM_CONTROL_PORT (sale, nozzle, refuse ...)"
tail -n +1 -f "$work/server.out" &
tail_pid=$!
wait "$server_pid" || true
kill "$tail_pid" 2>/dev/null || true
