#!/usr/bin/env bash
# Builds both sides: build/native (simulator, native tests, sanitizers on)
# and build/win32 (veltranova.dll, the Windows tests and the client).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
jobs=$(nproc)

cmake -S "$VN_ROOT" -B "$VN_ROOT/build/win32" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$VN_ROOT/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DVN_SIMULATOR="$VN_ROOT/build/native/tools/simulator/veltranova-sim" -DVN_WINEPREFIX="$WINEPREFIX" >/dev/null
cmake -S "$VN_ROOT" -B "$VN_ROOT/build/native" -G Ninja \
  -DVELTRANOVA_DLL="$VN_ROOT/build/win32/bin/veltranova.dll" >/dev/null
cmake --build "$VN_ROOT/build/native" -j "$jobs"
cmake --build "$VN_ROOT/build/win32" -j "$jobs"
echo "build: the DLL is $VN_ROOT/build/win32/bin/veltranova.dll"
