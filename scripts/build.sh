#!/usr/bin/env bash
# Builds both sides: build/native (simulator, native tests, sanitizers on)
# and build/win32 (veltranova.dll, the Windows tests and the client), the
# two compiles at the same time. Prints one "build: ..." line per step and
# keeps the compilers' output in build/build.log; when a step fails it
# prints the failure from its log and exits non-zero. VN_WINE_FIRST_COM=n
# makes the Wine tests take COM numbers from n up (20 by default), for a
# second checkout on the machine. VN_JOBS=n compiles n files at once (the
# machine's cores by default).
#
# One part only (scripts/test.sh runs them side by side, each with its own
# log): --configure (both build directories), --simulator (the native
# simulator, all the Windows tests need of the native side), --native (the
# rest of build/native; log build/build-native.log), --windows (build/win32;
# log build/build-win32.log).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
jobs=${VN_JOBS:-$(nproc)}
log=$VN_ROOT/build/build.log
mkdir -p "$VN_ROOT/build"
started=$SECONDS

# build_step TEXT COMMAND...: prints "build: TEXT", runs the command into
# the log ($step_log, build.log unless set); on failure prints the first
# failed compile (or the end of the log).
build_step() {
  local text=$1 log=${step_log:-$log}
  shift
  echo "build: $text"
  if ! { echo "== $text: $*"; "$@"; } >>"$log" 2>&1 </dev/null; then
    local first
    first=$(grep -n -m1 '^FAILED: ' "$log" | cut -d: -f1 || true)
    if [ -n "$first" ]; then
      echo "build: FAILED: $text; from $log:" >&2
      tail -n "+$first" "$log" | head -n 40 >&2
    else
      echo "build: FAILED: $text; the last 40 lines of $log:" >&2
      tail -n 40 "$log" >&2
    fi
    exit 1
  fi
}

configure() {
  : >"$log"
  build_step "native: configuring build/native" \
    cmake -S "$VN_ROOT" -B "$VN_ROOT/build/native" -G Ninja \
    -DVELTRANOVA_DLL="$VN_ROOT/build/win32/bin/veltranova.dll"
  # A build directory made with another cross compiler (the toolchain file
  # names it) cannot be reconfigured in place: start it afresh.
  wanted_cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$VN_ROOT/cmake/mingw-i686.cmake")
  if [ -d "$VN_ROOT/build/win32/CMakeFiles" ] &&
    ! cat "$VN_ROOT"/build/win32/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null |
      grep -q "^set(CMAKE_CXX_COMPILER \".*/$wanted_cxx\")"; then
    echo "build: windows: the cross compiler changed to $wanted_cxx; starting build/win32 afresh"
    rm -rf "$VN_ROOT/build/win32"
  fi
  build_step "windows: configuring build/win32" \
    cmake -S "$VN_ROOT" -B "$VN_ROOT/build/win32" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$VN_ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVN_SIMULATOR="$VN_ROOT/build/native/tools/simulator/veltranova-sim" -DVN_WINEPREFIX="$WINEPREFIX" ${VN_WINE_FIRST_COM:+"-DVN_WINE_FIRST_COM=$VN_WINE_FIRST_COM"}
}

part=${1:-all}
case $part in
--configure)
  configure
  exit 0
  ;;
--simulator)
  step_log=$VN_ROOT/build/build-native.log
  : >"$step_log"
  build_step "native: compiling the simulator" cmake --build "$VN_ROOT/build/native" -j "$jobs" --target veltranova-sim
  exit 0
  ;;
--native)
  step_log=$VN_ROOT/build/build-native.log
  build_step "native: compiling (simulator, native tests)" cmake --build "$VN_ROOT/build/native" -j "$jobs"
  echo "build: native: done in $((SECONDS - started)) s"
  exit 0
  ;;
--windows)
  step_log=$VN_ROOT/build/build-win32.log
  : >"$step_log"
  build_step "windows: compiling (veltranova.dll, Windows tests, client)" cmake --build "$VN_ROOT/build/win32" -j "$jobs"
  echo "build: windows: done in $((SECONDS - started)) s"
  exit 0
  ;;
all) ;;
*)
  echo "build.sh: unknown part $part (--configure, --simulator, --native, --windows or nothing)" >&2
  exit 2
  ;;
esac

configure
# Neither compile needs the other's output (the Windows tests find the
# simulator, and the native export check the DLL, when they run).
native_log=$VN_ROOT/build/build-native.log win32_log=$VN_ROOT/build/build-win32.log
: >"$native_log"
: >"$win32_log"
(step_log=$native_log build_step "native: compiling (simulator, native tests)" \
  cmake --build "$VN_ROOT/build/native" -j "$jobs") &
native_pid=$!
(step_log=$win32_log build_step "windows: compiling (veltranova.dll, Windows tests, client)" \
  cmake --build "$VN_ROOT/build/win32" -j "$jobs") &
win32_pid=$!
compiled=0
wait $native_pid || compiled=1
wait $win32_pid || compiled=1
cat "$native_log" "$win32_log" >>"$log"
rm -f "$native_log" "$win32_log"
[ $compiled -eq 0 ] || exit 1
echo "build: done in $((SECONDS - started)) s; the DLL is $VN_ROOT/build/win32/bin/veltranova.dll (log: $log)"
