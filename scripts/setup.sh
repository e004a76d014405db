#!/usr/bin/env bash
# Installs what building and testing the library needs on a Debian 12
# machine (run as root), and makes the Wine prefix the Windows side runs in.
# Everything already present is skipped. Sourced by build.sh, test.sh,
# demo.sh and bench/run.sh; it prints one "setup: ..." line per step, keeps
# the installers' output in build/setup.log and, should a step fail, prints
# the end of that log and exits non-zero.
set -euo pipefail

VN_ROOT=${VN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$VN_ROOT/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Once per run: a script that sources this and then starts build.sh checks
# only once (the prefix is looked at again, it costs nothing).
if [ "${VN_SETUP_DONE:-}" = "$WINEPREFIX" ] && [ -f "$WINEPREFIX/system.reg" ]; then
  return 0 2>/dev/null || exit 0
fi

setup_started=$SECONDS
mkdir -p "$VN_ROOT/build"
setup_log=$VN_ROOT/build/setup.log
: >"$setup_log"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# setup_step TEXT COMMAND...: prints "setup: TEXT", runs the command into the
# log, and on failure shows the end of the log and exits.
setup_step() {
  local text=$1
  shift
  echo "setup: $text"
  if ! { echo "== $text: $*"; "$@"; } >>"$setup_log" 2>&1 </dev/null; then
    echo "setup: FAILED: $text; the last 40 lines of $setup_log:" >&2
    tail -n 40 "$setup_log" >&2
    exit 1
  fi
}

need_native=(cmake ninja-build g++ clang make python3 libgtest-dev googletest)
# The formatting check of the test command; a locale with a decimal comma
# for the tests that show the library's texts ignore the process's locale.
need_checks=(clang-format locales)
# llvm: llvm-dlltool makes veltranova.lib; lld: lld-link links the
# MSVC-mode test program against it.
need_cross=(g++-mingw-w64-i686 binutils-mingw-w64-i686 llvm lld)
need_wine=(wine wine32:i386)
# The checks of the C# and Pascal declarations (tests/bindings): mcs and
# mono, fpc.
need_bindings=(mono-mcs mono-runtime fp-compiler)
# The forecourt server: Boost.Beast and Boost.Asio, nlohmann-json (header
# only, for both builds); its browser test: Chromium, its driver, Selenium;
# its API test checks every response against the API's description
# (python3-jsonschema), whose validator runs on node (nodejs, npm below).
need_server=(libboost1.81-dev nlohmann-json3-dev chromium chromium-driver python3-selenium python3-jsonschema nodejs)
# The head office's collector: libpqxx (found through pkg-config), and the
# PostgreSQL server its tests start in a scratch folder.
need_collect=(postgresql libpq-dev libpqxx-dev pkg-config)

missing=()
for p in "${need_native[@]}" "${need_checks[@]}" "${need_cross[@]}" "${need_wine[@]}" "${need_bindings[@]}" "${need_server[@]}" \
  "${need_collect[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: ${#missing[@]} package(s) missing: ${missing[*]} (a few minutes; log in $setup_log)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    setup_step "adding the i386 architecture" as_root dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  setup_step "apt-get update" as_root apt-get update -q
  setup_step "apt-get install ${missing[*]}" as_root apt-get install -y -q "${missing[@]}"
fi

# Locales with a decimal comma (Brazil's and Germany's), generated once.
comma_locales=(pt_BR.UTF-8 de_DE.UTF-8)
missing_locales=()
for l in "${comma_locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || missing_locales+=("$l")
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  make_locales() {
    for l in "${missing_locales[@]}"; do
      if grep -q "^# *$l UTF-8" /etc/locale.gen; then
        as_root sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
      elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
        echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
      fi
    done
    as_root locale-gen
  }
  setup_step "generating the locales ${missing_locales[*]}" make_locales
fi

# The API description's validator and a client generator that must accept
# it (tests/server/openapi_test.py), from the npm registry into build/npm;
# again only when this list changes.
npm_tools=(@apidevtools/swagger-parser@13.1.0 openapi-typescript@7.13.0)
npm_dir=$VN_ROOT/build/npm
if [ "$(cat "$npm_dir/installed" 2>/dev/null || true)" != "${npm_tools[*]}" ]; then
  if ! command -v npm >/dev/null; then
    setup_step "apt-get install npm" as_root apt-get install -y -q npm
  fi
  mkdir -p "$npm_dir"
  setup_step "npm install ${npm_tools[*]} (into $npm_dir)" \
    npm install --no-audit --no-fund --loglevel=error --prefix "$npm_dir" "${npm_tools[@]}"
  echo "${npm_tools[*]}" >"$npm_dir/installed"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # No display here: Wine's null graphics driver lets the library create its
  # (never shown) tray window, and the shell then refuses the icon - the
  # path of a machine without a notification area.
  make_prefix() {
    mkdir -p "$WINEPREFIX"
    wineboot -i || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || true
    wineserver -w || true
    [ -f "$WINEPREFIX/system.reg" ] || { echo "the Wine prefix has no system.reg"; return 1; }
  }
  setup_step "creating the Wine prefix $WINEPREFIX (a minute or so)" make_prefix
fi
echo "setup: ready in $((SECONDS - setup_started)) s (packages present, Wine prefix $WINEPREFIX)"
export VN_SETUP_DONE=$WINEPREFIX
