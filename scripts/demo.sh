#!/usr/bin/env bash
# The library's main job against the bundled simulator: builds everything,
# starts the simulator with the demo station (tools/simulator/stations/
# demo.json) on TCP and on a pty that Wine sees as COM20 (VN_COM=n for
# another number), and runs the client's capture under Wine
# (veltranova-cli.exe, which loads veltranova.dll): every sale read with
# LeAbFix, stored durably in a journal, only then acknowledged with
# Incrementa, until the buffer is empty; on TCP, then on COM, into one
# journal. Then it shows the journal as a table, how long each capture took,
# and each nozzle's totalizers. One sale of the demo buffer has a totalizer
# gap, so the continuity check has one to report; one is read with a wrong
# checksum.
#
# VN_DEMO_BUILD=DIR takes the programs from DIR/native and DIR/win32
# instead of build/ (VN_DEMO_NO_BUILD=1 skips the build).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$VN_ROOT/scripts/setup.sh"
[ -n "${VN_DEMO_NO_BUILD:-}" ] || bash "$VN_ROOT/scripts/build.sh"
source "$VN_ROOT/scripts/lib.sh"

build=${VN_DEMO_BUILD:-$VN_ROOT/build}
bin="$build/win32/bin"
work=$(mktemp -d)
trap 'stop_simulator; rm -rf "$work"' EXIT
com=${VN_COM:-20}
wine_quiet_services
start_simulator "$build/native/tools/simulator/veltranova-sim" "$work" \
  --tcp 0 --pty --pty-link "$WINEPREFIX/dosdevices/com$com" --control 0 \
  --station "$VN_ROOT/tools/simulator/stations/demo.json"

cli() { wine "$bin/veltranova-cli.exe" --dll "$bin/veltranova.dll" "$@"; }
# The journal as Windows names it (Wine's drive Z: is the root).
journal_unix="$work/sales.journal"
journal="Z:${journal_unix//\//\\}"

# sim_query LINE: the simulator's answer lines to one control command.
sim_query() {
  local fd reply
  exec {fd}<>"/dev/tcp/127.0.0.1/$SIM_CONTROL_PORT"
  printf '%s\n' "$1" >&"$fd"
  while IFS= read -r -t 10 reply <&"$fd"; do
    reply=${reply%$'\r'}
    case $reply in ok | err*) break ;; esac
    printf '%s\n' "$reply"
  done
  exec {fd}>&-
}

# pass_fuel POS HUNDREDTHS: fuel through the nozzle without a sale; its
# volume total moves on, and the next sale's totalizer does not follow.
pass_fuel() {
  local total
  total=$(sim_query "nozzle $1" | sed -n 's/.* volume=\([0-9]*\).*/\1/p')
  sim_control "nozzle $1 volume=$((total + $2))"
}

# capture_on LABEL ARGS...: one capture run until the buffer is empty, and
# how long it took as the caller sees it (Wine's start included).
capture_on() {
  local label=$1 started ended
  shift
  echo "== capture on $label"
  started=$(date +%s%N)
  cli "$@" capture --until-empty --journal "$journal"
  ended=$(date +%s%N)
  printf 'demo: the %s run took %d ms from start to end of the program\n' "$label" \
    $(((ended - started) / 1000000))
}

echo "== the client and the library"
cli --tcp "127.0.0.1:$SIM_TCP_PORT" ver probe

# On TCP: the demo station's buffer, twelve sales over four nozzles in the
# short and long forms (some also carry their identified or fiscal layout);
# the first is presented with a wrong checksum (it is stored with its
# verdict and acknowledged), and the eighth has a totalizer that does not
# follow its nozzle's last sale: 5.00 l went through nozzle 02 unsold.
sim_control "present checksum"
capture_on "TCP 127.0.0.1:$SIM_TCP_PORT" --tcp "127.0.0.1:$SIM_TCP_PORT"

# On COM: the journal goes on, and so does its continuity check.
sim_control "sale long nozzle=03" "sale long nozzle=01" "sale short nozzle=04" "sale long nozzle=02"
capture_on "COM$com" --com "$com"

echo "== the journal"
cli capture --export table "$journal"
echo "demo: $(grep -c '^sale ' "$journal_unix") sales in $journal_unix; the controller:"
sim_query sales | sed 's/^/  /'

# Each nozzle's totalizers as the controller reports them now.
counted_of() { sed -n 's/^arg 1: *counted "\(.*\)" .*/\1/p'; }
echo "== totalizers"
for n in 1 2 3 4; do
  volume=$(cli --tcp "127.0.0.1:$SIM_TCP_PORT" call GetEncerranteVolume "$n" | counted_of)
  amount=$(cli --tcp "127.0.0.1:$SIM_TCP_PORT" call GetEncerranteValor "$n" | counted_of)
  printf 'nozzle %02d  volume %12s l  amount %12s\n' "$n" "$volume" "$amount"
done
