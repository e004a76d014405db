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
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
start_simulator "$sim" "$work" --tcp 0 --pty --pty-link "$WINEPREFIX/dosdevices/com$com" --control 0
export VN_SIM_TCP=$SIM_TCP_PORT VN_SIM_CONTROL=$SIM_CONTROL_PORT VN_SIM_COM=$com

wine "$exe" "$@"
