#!/usr/bin/env bash
# kit.install: installs the kit and checks it as an integrator receives it.
#   check_kit.sh BUILD_DIR KIT_DIR SIMULATOR
# 1. cmake --install BUILD_DIR --prefix KIT_DIR gives exactly the files the
#    kit's README lists under "Files" (each one, and nothing else);
# 2. the DLL has no debug sections and points at veltranova.dll.debug,
#    which has them, and exports exactly what the built DLL exports; the DLL
#    and every program import only Windows system DLLs;
# 3. veltranova.def lists every name and ordinal of the export table;
# 4. every relative link of the kit's Markdown files leads to a file of the kit;
# 5. samples/ builds as a newcomer's CMake project against the kit, as its
#    README says: with the kit's toolchain file alone, and with a usual
#    mingw toolchain file of one's own (package mode ONLY) and
#    veltranova_DIR; sale_loop runs under Wine against the simulator: three
#    sales stored and acknowledged across a dropped connection, then a sale
#    stored before (in the journal, not acknowledged) acknowledged without
#    being stored again, then three sales whose every read the controller
#    answers twice, the copy late: each stored once and acknowledged once;
# 6. the kit's server runs from the kit against the simulator: its health
#    names the build its --version names, and a sale is stored and
#    acknowledged; the kit's simulator offers only what it does on Windows.
set -euo pipefail
build=$1 kit=$2 sim=$3
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$src/scripts/lib.sh"
objdump=i686-w64-mingw32-objdump
fail() {
  echo "kit: FAIL: $*" >&2
  exit 1
}

rm -rf "$kit"
cmake --install "$build" --prefix "$kit" >/dev/null
[ -s "$kit/README.md" ] || fail "the kit has no README.md"
listed=$(sed -n '/^## Files$/,/^## /p' "$kit/README.md" | sed -n 's/^- `\([^`]*\)`.*/\1/p' | sort)
[ -n "$listed" ] || fail "the kit's README lists no file"
installed=$(cd "$kit" && find . -type f | sed 's|^\./||' | sort)
missing=$(comm -23 <(printf '%s\n' "$listed") <(printf '%s\n' "$installed"))
[ -z "$missing" ] || fail "the kit's README lists files the kit lacks: $missing"
unlisted=$(comm -13 <(printf '%s\n' "$listed") <(printf '%s\n' "$installed"))
[ -z "$unlisted" ] || fail "the kit holds files its README does not list: $unlisted"
while IFS= read -r f; do
  [ -s "$kit/$f" ] || fail "$f is empty"
done <<<"$listed"
echo "kit: every file its README lists ($(wc -l <<<"$listed")), and nothing else"

# 2. The stripped DLL and its symbols.
sections=$($objdump -h "$kit/bin/veltranova.dll")
if grep -q '\.debug_' <<<"$sections"; then fail "bin/veltranova.dll still has debug sections"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "bin/veltranova.dll does not point at its symbols"
$objdump -h "$kit/bin/veltranova.dll.debug" | grep -q '\.debug_info' || fail "veltranova.dll.debug has no .debug_info"
exports() { $objdump -p "$1" | sed -n '/^Export Address Table/,/^The Function Table/p'; }
[ -n "$(exports "$build/bin/veltranova.dll")" ] || fail "no export table read from the built DLL"
diff <(exports "$build/bin/veltranova.dll") <(exports "$kit/bin/veltranova.dll") >/dev/null ||
  fail "the kit's DLL does not export what the built DLL exports"
if $objdump -p "$kit/bin/veltranova.dll" | grep 'DLL Name:' | grep -qiv -E 'kernel32|user32|shell32|ws2_32|msvcrt'; then
  fail "the kit's DLL imports a DLL that is not a system DLL"
fi
for exe in "$kit"/bin/*.exe; do
  if $objdump -p "$exe" | grep 'DLL Name:' | grep -qiv -E 'kernel32|user32|shell32|ws2_32|mswsock|advapi32|msvcrt'; then
    fail "${exe#"$kit"/} imports a DLL that is not a system DLL"
  fi
done
echo "kit: DLL stripped ($(stat -c %s "$kit/bin/veltranova.dll") bytes, symbols $(stat -c %s "$kit/bin/veltranova.dll.debug") bytes), exports as built"

# 3. Every name and ordinal of the table in the .def.
missing=$(awk -F'\t' 'NR == FNR { if ($0 ~ /^[0-9]+\t/) want[$1] = $2; next }
  /^ +[A-Za-z_]/ { split($0, f, / +/); name = f[2]; ord = f[3]; sub(/^@/, "", ord); have[ord] = name
    if (match($0, /also ordinals? [0-9, ]+/)) { n = split(substr($0, RSTART, RLENGTH), w, /[^0-9]+/)
      for (i = 1; i <= n; i++) if (w[i] != "") have[w[i]] = name } }
  END { for (o in want) if (have[o] != want[o]) printf "%s %s, ", o, want[o] }' \
  "$src/src/win32/exports.tsv" "$kit/lib/veltranova.def")
[ -z "$missing" ] || fail "veltranova.def lacks: $missing"
echo "kit: veltranova.def names every ordinal of the export table"

# 4. Relative links of the installed Markdown files.
while IFS= read -r md; do
  dir=$(dirname "$md")
  while IFS= read -r link; do
    target=${link%%#*}
    [ -z "$target" ] && continue
    [ -e "$dir/$target" ] || fail "${md#"$kit"/} links to $target, which the kit does not have"
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](\(.*\))$/\1/' | grep -v -E '^[a-z]+:')
done < <(find "$kit" -name '*.md')
echo "kit: every relative link of its Markdown files resolves"

# 5. The samples as a newcomer builds them, as the kit's README says: the
# kit's toolchain file alone; a usual toolchain file of one's own (package
# mode ONLY, so CMAKE_PREFIX_PATH would not reach the kit) with veltranova_DIR.
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; stop_simulator; rm -rf "$work"' EXIT
cat >"$work/own-toolchain.cmake" <<'OWN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
OWN
cmake -S "$kit/samples" -B "$work/own" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/own-toolchain.cmake" \
  -Dveltranova_DIR="$kit/lib/cmake/veltranova" >"$work/own.log" 2>&1 ||
  { cat "$work/own.log" >&2; fail "the samples do not configure with a toolchain of one's own and veltranova_DIR"; }
cmake -S "$kit/samples" -B "$work/samples" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$kit/cmake/mingw-i686.cmake" \
  >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the samples do not configure with the kit's toolchain file"; }
cmake --build "$work/samples" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the samples do not build against the kit"; }
cmp -s "$work/samples/veltranova.dll" "$kit/bin/veltranova.dll" || fail "the kit's DLL was not copied beside sale_loop"
echo "kit: samples built with find_package(veltranova): the kit's toolchain file alone; one's own with veltranova_DIR"

wine_quiet_services
start_simulator "$sim" "$work" --tcp 0 --control 0
# sim_ask LINE: the simulator's answer lines before its "ok".
sim_ask() {
  local fd reply
  exec {fd}<>"/dev/tcp/127.0.0.1/$SIM_CONTROL_PORT"
  printf '%s\n' "$1" >&"$fd"
  while IFS= read -r -t 10 reply <&"$fd"; do
    reply=${reply%$'\r'}
    [ "$reply" = ok ] && break
    case $reply in err*) fail "simulator: $1: $reply" ;; esac
    printf '%s\n' "$reply"
  done
  exec {fd}>&-
}
run_sample() {
  (cd "$work/samples" && wine sale_loop.exe 127.0.0.1 "$SIM_TCP_PORT" "$work/journal.txt" --until-empty) |
    tr -d '\r' >"$work/out.txt" || { cat "$work/out.txt" >&2; fail "sale_loop failed"; }
}
replies=()
for nozzle in 01 02 03; do
  replies+=("$(sim_ask "sale long nozzle=$nozzle" | sed -n 's/^sale [0-9]* //p')")
done
sim_ask "drop" >/dev/null  # the first read loses the connection
run_sample
grep -qx "connection lost: reconnecting" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "no reconnection seen"; }
grep -qx "3 sales stored" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "sale_loop did not store 3 sales"; }
[ "$(tr -d '\r' <"$work/journal.txt")" = "$(printf '%s\n' "${replies[@]}")" ] ||
  fail "the journal does not hold the three sales once each, in order: $(cat "$work/journal.txt")"
[ "$(sim_ask frames | grep -c '(&I)')" = 3 ] || fail "the controller did not get three acknowledgements"
[ "$(sim_ask sales | grep -c '^sale ')" = 0 ] || fail "sales still waiting in the controller"
echo "kit: sale_loop stored and acknowledged 3 sales across a dropped connection"

# A sale stored but not acknowledged (the program stopped in between) is
# acknowledged without being stored again.
reply=$(sim_ask "sale long nozzle=04" | sed -n 's/^sale [0-9]* //p')
printf '%s\n' "$reply" >>"$work/journal.txt"
sim_ask clear >/dev/null
run_sample
grep -q "was stored before: acknowledged now" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "the stored sale was not recognised"; }
grep -qx "0 sales stored" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "the stored sale was stored again"; }
[ "$(grep -c . "$work/journal.txt")" = 4 ] || fail "the journal does not hold four sales"
[ "$(sim_ask sales | grep -c '^sale ')" = 0 ] || fail "the stored sale is still waiting in the controller"
echo "kit: a sale stored before is acknowledged, not stored twice"

# Every sale read answered twice, the copy 20-300 ms late: a copy of the
# sale just acknowledged is taken for the next read's answer. The loop
# settles the line and reads again, so each sale is stored once and every
# acknowledgement takes a sale that was read, each sale once.
sim_ask "sales clear" >/dev/null
ids=() replies=()
for nozzle in 05 06 07; do
  line=$(sim_ask "sale long nozzle=$nozzle")
  ids+=("$(sed -n 's/^sale \([0-9]*\) .*/\1/p' <<<"$line")")
  replies+=("$(sed -n 's/^sale [0-9]* //p' <<<"$line")")
done
sim_ask "double 20 300 on=(&A" >/dev/null
run_sample
sim_ask "double off" >/dev/null
grep -qx "3 sales stored" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "late copies: sale_loop did not store 3 sales"; }
[ "$(tail -n 3 "$work/journal.txt" | tr -d '\r')" = "$(printf '%s\n' "${replies[@]}")" ] ||
  fail "late copies: the journal does not end with the three sales once each: $(cat "$work/journal.txt")"
[ "$(grep -c . "$work/journal.txt")" = 7 ] || fail "late copies: a sale was stored twice: $(cat "$work/journal.txt")"
counts=$(sim_ask sales)
[ "$(grep -c '^sale ' <<<"$counts" || true)" = 0 ] || fail "late copies: sales still waiting: $counts"
grep -qx "acks plain=3 checksummed=0 unread=0 empty=0" <<<"$counts" ||
  fail "late copies: not one acknowledgement per sale read: $counts"
grep -qx "taken ${ids[*]}" <<<"$counts" || fail "late copies: the sales were not taken once each, in order: $counts"
echo "kit: every sale read answered twice, late: each sale stored once and acknowledged once"

# 6. The server from the kit, beside the kit's DLL, against the simulator.
sim_ask "reset" >/dev/null
id=$(wine "$kit/bin/veltranova-server.exe" --version | tr -d '\r' | sed -n 's/^veltranova-server 3\.83 (build \(.*\))$/\1/p')
[ -n "$id" ] || fail "the kit's server does not name its build"
(cd "$work" && exec wine "$kit/bin/veltranova-server.exe" --tcp "127.0.0.1:$SIM_TCP_PORT" --listen 127.0.0.1:0 \
  --journal server.journal --nozzles 1-2 --log-file server.log </dev/null >/dev/null 2>&1) &
server_pid=$!
http_get() {
  local fd body
  exec {fd}<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$2" "$1" >&"$fd"
  body=$(cat <&"$fd")
  exec {fd}>&-
  printf '%s' "${body#*$'\r\n\r\n'}"
}
port=
for _ in $(seq 600); do
  port=$(sed -n 's|.* listening http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/server.log" 2>/dev/null | head -n 1 || true)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; fail "the kit's server ended"; }
  sleep 0.1
done
[ -n "$port" ] || fail "the kit's server did not listen"
grep -q "\"build\":\"$id\"" <<<"$(http_get "$port" /api/v1/health)" || fail "the kit's server's health does not name build $id"
reply=$(sim_ask "sale long nozzle=02" | sed -n 's/^sale [0-9]* //p')
for _ in $(seq 600); do
  grep -q '"acknowledged":"sent"' <<<"$(http_get "$port" /api/v1/sales)" && break
  sleep 0.1
done
sales=$(http_get "$port" /api/v1/sales)
grep -q '"acknowledged":"sent"' <<<"$sales" || fail "the kit's server did not store and acknowledge the sale: $sales"
grep -qF "\"reply\":\"$reply\"" <<<"$sales" || fail "the kit's server stored another sale: $sales"
[ "$(sim_ask sales | grep -c '^sale ')" = 0 ] || fail "the sale is still waiting in the controller"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
echo "kit: the kit's server (build $id) stored and acknowledged a sale from the simulator"

help=$(wine "$kit/bin/veltranova-sim.exe" --help | tr -d '\r')
grep -q -- '--tcp PORT' <<<"$help" || fail "the kit's simulator's --help lacks --tcp"
if grep -q -E -- '--pty|--baud' <<<"$help"; then fail "the kit's simulator's --help offers what Windows lacks: $(grep -E -- '--pty|--baud' <<<"$help")"; fi
echo "kit: the kit's simulator offers only what it does on Windows"
