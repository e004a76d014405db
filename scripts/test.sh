#!/usr/bin/env bash
# Installs what is missing, builds both sides and runs every test: native
# unit tests, the simulator's and the native link tests against it, the
# export table check of the built DLL, and the DLL under Wine.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/setup.sh"
jobs=$(nproc)
status=0
ctest --test-dir "$VN_ROOT/build/native" --output-on-failure -j "$jobs" || status=1
ctest --test-dir "$VN_ROOT/build/win32" --output-on-failure -j 2 || status=1
wineserver -k >/dev/null 2>&1 || true
exit $status
