#!/usr/bin/env bash
# Installs what is missing, builds both sides and runs every test: the
# formatting check, native unit tests, the simulator's and the native link
# tests against it, the capture and kill tests, the fuzz targets, the soak,
# the export table check of the built DLL, and the DLL under Wine.
#
# The native and the Windows entries run at the same time, each side with as
# many entries at once as the machine has cores: no test times the machine,
# so a busy machine makes the run slower, not red. Each side's ctest output
# goes to build/test-native.log and build/test-win32.log; a failure prints
# the failing entries with their output. Labels select parts of a side:
# ctest --test-dir build/native -L sim (unit, sim, capture, fuzz, soak,
# header, docs), ctest --test-dir build/win32 -L wine (wine, linked).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
started=$SECONDS
status=0
# A source out of format fails the command, after every test has run.
bash "$VN_ROOT/scripts/format.sh" --check || status=1
bash "$VN_ROOT/scripts/build.sh"
jobs=$(nproc)

# run_side NAME BUILD_DIR LOG: ctest over one side into LOG, in the
# background; its pid in side_pid.
run_side() {
  local name=$1 dir=$2 log=$3
  (
    t0=$SECONDS
    if ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$log" 2>&1; then rc=0; else rc=1; fi
    summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
    echo "test: $name: ${summary:-no summary (see $log)} in $((SECONDS - t0)) s"
    exit $rc
  ) &
  side_pid=$!
}

echo "test: native and Windows entries at once (logs: build/test-native.log, build/test-win32.log)"
run_side native "$VN_ROOT/build/native" "$VN_ROOT/build/test-native.log"
native_pid=$side_pid
run_side windows "$VN_ROOT/build/win32" "$VN_ROOT/build/test-win32.log"
win32_pid=$side_pid
wait $native_pid || status=1
wait $win32_pid || status=1
wineserver -k >/dev/null 2>&1 || true

if [ $status -ne 0 ]; then
  for log in "$VN_ROOT/build/test-native.log" "$VN_ROOT/build/test-win32.log"; do
    if grep -q 'tests failed out of' "$log"; then
      echo "test: FAILED in $log (passing entries left out):" >&2
      grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed ' "$log" >&2
    fi
  done
fi
echo "test: done in $((SECONDS - started)) s"
exit $status
