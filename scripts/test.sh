#!/usr/bin/env bash
# Installs what is missing, builds both sides and runs every test: native
# unit tests, the simulator's and the native link tests against it, the
# export table check of the built DLL, and the DLL under Wine.
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
bash "$VN_ROOT/scripts/build.sh"
jobs=$(nproc)
status=0
echo "test: native"
ctest --test-dir "$VN_ROOT/build/native" --output-on-failure -j "$jobs" -LE soak || status=1
# The short soak (label "soak": faults in both drain modes, eight threads)
# after the rest, so that its calls' time budgets do not share the machine
# with the parallel tests.
echo "test: native soak"
ctest --test-dir "$VN_ROOT/build/native" --output-on-failure -j 3 -L soak || status=1
echo "test: the DLL under Wine"
ctest --test-dir "$VN_ROOT/build/win32" --output-on-failure -j 2 || status=1
wineserver -k >/dev/null 2>&1 || true
exit $status
