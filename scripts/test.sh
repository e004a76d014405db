#!/usr/bin/env bash
# Installs what is missing, builds both sides and runs every test: the
# formatting check, native unit tests, the simulator's and the native link
# tests against it, the capture and kill tests, the fuzz targets, the soak,
# the export table check of the built DLL, and the DLL under Wine.
#
# Both sides are built (the two compiles at once), then the native and the
# Windows entries run at the same time, the native side with as many
# entries at once as the machine has cores, the Windows side with
# VN_WINE_JOBS (up to 8): no test times the machine, so a busy machine makes the
# run slower, not red. Each side's ctest output
# goes to build/test-native.log and build/test-win32.log; a failure prints
# the failing entries with their output. Labels select parts of a side:
# ctest --test-dir build/native -L sim (unit, sim, capture, soak, slow),
# ctest --test-dir build/win32 -L wine (wine, linked). VN_JOBS=n runs n
# compiles and native entries at once (the machine's cores by default).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
started=$SECONDS
status=0
# A source out of format fails the command, after every test has run.
bash "$VN_ROOT/scripts/format.sh" --check || status=1
bash "$VN_ROOT/scripts/build.sh"
jobs=${VN_JOBS:-$(nproc)}

# The Windows side runs VN_WINE_JOBS entries at once: as many as the
# machine has cores, up to 8. Its entries mostly wait on the wire, and the
# longest files are split in two, so 8 at once finish about when the
# longest entry does.
wine_jobs=${VN_WINE_JOBS:-$((jobs < 8 ? jobs : 8))}

# run_side NAME BUILD_DIR LOG JOBS: ctest over one side into LOG.
# An entry that did not run (a test that skipped itself, an entry whose
# program is missing) is no pass: the side fails and names it.
run_side() {
  local name=$1 dir=$2 log=$3 j=$4 t0=$SECONDS rc=0 summary
  ctest --test-dir "$dir" --output-on-failure -j "$j" >"$log" 2>&1 || rc=1
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  echo "test: $name: ${summary:-no summary (see $log)} in $((SECONDS - t0)) s"
  if grep -q '^The following tests did not run:' "$log"; then
    echo "test: $name: entries that did not run:" >&2
    sed -n '/^The following tests did not run:/,/^$/p' "$log" | tail -n +2 >&2
    rc=1
  fi
  return $rc
}

native_log=$VN_ROOT/build/test-native.log win32_log=$VN_ROOT/build/test-win32.log
: >"$native_log"
: >"$win32_log"
echo "test: native and Windows entries at once (logs: build/test-native.log, build/test-win32.log)"
run_side native "$VN_ROOT/build/native" "$native_log" "$jobs" &
native_pid=$!
run_side windows "$VN_ROOT/build/win32" "$win32_log" "$wine_jobs" &
win32_pid=$!
wait $native_pid || status=1
wait $win32_pid || status=1
wineserver -k >/dev/null 2>&1 || true

if [ $status -ne 0 ]; then
  for log in "$native_log" "$win32_log"; do
    if ! grep -qE '^100% tests passed' "$log" || grep -q '^The following tests did not run:' "$log"; then
      echo "test: FAILED in $log (passing entries left out):" >&2
      grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed ' "$log" >&2
    fi
  done
fi
echo "test: done in $((SECONDS - started)) s"
exit $status
