#!/usr/bin/env bash
# Runs a Windows test program under Wine against a fresh simulator:
#   run_wine.sh COM SIMULATOR PROGRAM [ARGS...]
# The simulator serves TCP on a free port and a pty that the prefix sees as
# COM<COM>; the program learns both (and the control port) from
# VN_SIM_TCP, VN_SIM_COM and VN_SIM_CONTROL.
set -euo pipefail
com=$1 sim=$2 exe=$3
shift 3
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's own service processes start with the first program of a session
# and inherit its output; started here with none, they cannot keep a test
# runner waiting for the test's output to close. A second server start
# fails harmlessly while one runs.
wineserver -p10 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

work=$(mktemp -d)
link="$WINEPREFIX/dosdevices/com$com"
cleanup() {
  [ -n "${simpid:-}" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --tcp 0 --pty --pty-link "$link" --control 0 >"$work/out" 2>"$work/err" &
simpid=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/out" 2>/dev/null && break
  sleep 0.05
done
grep -q '^ready' "$work/out" || { echo "simulator did not start:"; cat "$work/err"; exit 1; }
VN_SIM_TCP=$(sed -n 's/^tcp .*:\([0-9]*\)$/\1/p' "$work/out")
VN_SIM_CONTROL=$(sed -n 's/^control .*:\([0-9]*\)$/\1/p' "$work/out")
export VN_SIM_TCP VN_SIM_CONTROL VN_SIM_COM=$com

wine "$exe" "$@"
