# Shell helpers shared by the demo, the benchmark and the Wine test runner.
# Source it; it defines functions only.

# wine_quiet_services: starts the wineserver (kept alive 10 s after its last
# client) and Wine's own service processes with no output attached, so that
# they cannot hold a caller's output pipe open after the Windows program
# ends. Harmless when they already run.
wine_quiet_services() {
  wineserver -p10 </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# start_simulator SIMULATOR WORKDIR ARGS...: starts the controller simulator
# with ARGS in the background and waits for it to be ready. Sets SIM_PID,
# SIM_TCP_PORT and SIM_CONTROL_PORT (empty when not enabled).
start_simulator() {
  local sim=$1 work=$2
  shift 2
  "$sim" "$@" >"$work/sim.out" 2>"$work/sim.err" &
  SIM_PID=$!
  for _ in $(seq 100); do
    grep -q '^ready' "$work/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  if ! grep -q '^ready' "$work/sim.out"; then
    echo "the simulator did not start:" >&2
    cat "$work/sim.err" >&2
    return 1
  fi
  SIM_TCP_PORT=$(sed -n 's/^tcp .*:\([0-9]*\)$/\1/p' "$work/sim.out")
  SIM_CONTROL_PORT=$(sed -n 's/^control .*:\([0-9]*\)$/\1/p' "$work/sim.out")
}

stop_simulator() {
  if [ -n "${SIM_PID:-}" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
}

# simulator_for_wine VN_ROOT WORKDIR [COM]: the simulator on a free TCP port
# and on a pty that the Wine prefix sees as COM<COM> (20 by default), Wine's
# services started quietly.
simulator_for_wine() {
  wine_quiet_services
  start_simulator "$1/build/native/tools/simulator/veltranova-sim" "$2" \
    --tcp 0 --pty --pty-link "$WINEPREFIX/dosdevices/com${3:-20}" --control 0
}

# sim_control LINE...: sends each line to the running simulator's control
# channel and waits for its "ok"; prints nothing, fails on "err".
sim_control() {
  local fd line reply
  exec {fd}<>"/dev/tcp/127.0.0.1/$SIM_CONTROL_PORT"
  for line in "$@"; do
    printf '%s\n' "$line" >&"$fd"
    while IFS= read -r -t 10 reply <&"$fd"; do
      reply=${reply%$'\r'}
      [ "$reply" = ok ] && break
      case $reply in
      err*)
        echo "simulator: $line: $reply" >&2
        exec {fd}>&-
        return 1
        ;;
      esac
    done
  done
  exec {fd}>&-
}
