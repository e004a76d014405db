"""The forecourt server's command latency against one exchange.

    python3 bench/server_bench.py BUILD_DIR [COMMANDS]

BUILD_DIR holds the native build (tools/server/veltranova-server,
tools/simulator/veltranova-sim, tools/cli/veltranova-cli). Against the
simulator over TCP it measures one exchange (the client's `bench`: twenty
link probes), then COMMANDS (default 40) authorise commands through the
server's HTTP API, first on an idle server (no poll due, no sale to read),
then while it polls every second and captures a sale buffer, and prints
each as a multiple of the exchange. A command waits for the exchange in
progress, then takes its own: under polling and capture about two
exchanges at worst."""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server"))
from harness import Server, Simulator, queue_sales, sales_of, wait_for  # noqa: E402


def latencies(server, n, spaced=False):
    """n authorise commands, one after the other or (spaced) 0.1-0.9 s apart,
    as a point of sale sends them."""
    import random
    rng = random.Random(1)
    out = []
    for _ in range(n):
        if spaced:
            time.sleep(rng.uniform(0.1, 0.9))
        t0 = time.monotonic()
        status, body = server.post("/api/v1/nozzles/01/authorize", {})
        out.append((time.monotonic() - t0) * 1000)
        if status != 200:
            raise SystemExit("authorise failed: %s %s" % (status, body))
    return out


def row(name, ms, exchange):
    ms = sorted(ms)
    p90 = ms[int(len(ms) * 0.9) - 1]
    print("%-44s %6d %8.1f %8.1f %8.1f %8.2f" % (name, len(ms), statistics.median(ms), p90, ms[-1],
                                                statistics.median(ms) / exchange))


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    os.environ["VN_SIM"] = os.path.join(build, "tools/simulator/veltranova-sim")
    os.environ["VN_SERVER"] = os.path.join(build, "tools/server/veltranova-server")
    cli = os.path.join(build, "tools/cli/veltranova-cli")
    sim = Simulator()
    try:
        out = subprocess.run([cli, "--tcp", "127.0.0.1:%d" % sim.tcp_port, "bench"], capture_output=True,
                             text=True, check=True).stdout
        exchange = float(re.search(r"([\d.]+) ms each", out).group(1))
        print("%-44s %6s %8s %8s %8s %8s" % ("row", "n", "median", "p90", "max", "x exch"))
        print("%-44s %6d %8.1f %8s %8s %8.2f" % ("one exchange (link probe, veltranova-cli bench)", 20, exchange,
                                                 "", "", 1.0))
        idle = Server(sim.tcp_port, "--nozzles", "1-4", "--poll", "3600")
        idle.wait_link(True)
        wait_for("the first poll and price", lambda: idle.get("/api/v1/health")[1]["poller"]["polls"] > 0)
        time.sleep(1.0)
        row("authorise, idle server, back to back", latencies(idle, n), exchange)
        row("authorise, idle server, spaced", latencies(idle, n, True), exchange)
        idle.stop()
        busy = Server(sim.tcp_port, "--nozzles", "1-4", "--poll", "1")
        busy.wait_link(True)
        start = sales_of(busy)["next_after"]
        queue_sales(sim, n)
        row("authorise, polling 1 s + capturing, back to back", latencies(busy, n), exchange)
        queue_sales(sim, n)
        row("authorise, polling 1 s + capturing, spaced", latencies(busy, n, True), exchange)
        stored = len(sales_of(busy, start)["sales"])
        print("(%d of %d queued sales captured meanwhile)" % (stored, 2 * n))
        busy.stop()
    finally:
        sim.stop()


if __name__ == "__main__":
    main()
