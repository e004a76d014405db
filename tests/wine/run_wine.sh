#!/usr/bin/env bash
# Runs a Windows test program under Wine against a fresh simulator:
#   run_wine.sh COM SIMULATOR PROGRAM [ARGS...]
# The simulator serves TCP on a free port and a pty that the prefix sees as
# COM<COM>; the program learns both (and the control port) from
# VN_SIM_TCP, VN_SIM_COM and VN_SIM_CONTROL.
#   run_wine.sh --no-simulator PROGRAM [ARGS...]
# runs the program alone (e.g. to list its tests).
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

if [ "${1:-}" = --no-simulator ]; then
  exe=$2
  shift 2
  wine_quiet_services
  exec wine "$exe" "$@"
fi

com=$1 sim=$2 exe=$3
shift 3
wine_quiet_services
# An entry that changes what every process of the prefix sees (the trace
# marker) runs with the prefix's lock held exclusively; the native side's
# programs under Wine hold it shared while they run (tests/server/wine_test.py).
if [ "${VN_WINE_ALONE:-}" = 1 ]; then
  exec 9>"$WINEPREFIX/veltranova-prefix.lock"
  flock -x 9
fi
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
fresh_simulator() {
  rm -f "$work/sim.out"
  start_simulator "$sim" "$work" --tcp 0 --pty --pty-link "$WINEPREFIX/dosdevices/com$com" --control 0
  export VN_SIM_TCP=$SIM_TCP_PORT VN_SIM_CONTROL=$SIM_CONTROL_PORT VN_SIM_COM=$com
}
fresh_simulator

# A GoogleTest program (a --gtest_filter among its arguments) passes only
# when it ran to GoogleTest's own report: an exit status of 0 without it is
# not a pass. (Wine ends every program of the prefix with status 0 when the
# wineserver dies; Wine 8's crashed now and then when a program asked it for
# every handle of the system while others started or ended, which the
# harness no longer does.)
gtest=0
for a in "$@"; do case $a in --gtest_filter=*) gtest=1 ;; esac; done
if [ $gtest -eq 0 ]; then
  wine "$exe" "$@"
  exit
fi
# A test that skipped itself did not run: the entry ends with status 77,
# which the ctest entries take as "not run" (SKIP_RETURN_CODE), never as a
# pass.
rc=0
wine "$exe" "$@" | tee "$work/out.txt" || rc=${PIPESTATUS[0]}
if [ "$rc" -eq 0 ] && ! grep -q '^\[  PASSED  \] ' "$work/out.txt"; then
  echo "run_wine.sh: $(basename "$exe") exited with 0 without GoogleTest's report: it did not run its tests" >&2
  exit 1
fi
if [ "$rc" -eq 0 ] && grep -q '^\[  SKIPPED \] ' "$work/out.txt"; then
  echo "run_wine.sh: $(basename "$exe") skipped tests (listed above): they did not run" >&2
  exit 77
fi
exit "$rc"
