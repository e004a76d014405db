#!/usr/bin/env bash
# Installs what building and testing the library needs on a Debian 12
# machine (run as root), and makes the Wine prefix the Windows side runs in.
# Everything already present is skipped. Sourced by build.sh.
set -euo pipefail

VN_ROOT=${VN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$VN_ROOT/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

need_native=(cmake ninja-build g++ make python3 libgtest-dev googletest)
need_cross=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
need_wine=(wine wine32:i386)

missing=()
for p in "${need_native[@]}" "${need_cross[@]}" "${need_wine[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # No display here: Wine's null graphics driver lets the library create its
  # (never shown) tray window, and the shell then refuses the icon - the
  # path of a machine without a notification area.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  wineserver -w || true
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "setup: the Wine prefix could not be created" >&2; exit 1; }
