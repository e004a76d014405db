"""The forecourt server's commands against one exchange, the capture beside
them, /api/v1/forecourt's throughput and an idle server's CPU.

    python3 bench/server_bench.py BUILD_DIR [--commands N] [--only authorise] [--drain quiet|standard|quick]
                                            [--clients 1,4] [--minute SECONDS] [--no-rows] [--no-forecourt]

BUILD_DIR is a build without sanitizers (bench/run.sh makes build/bench):
tools/server/veltranova-server, tools/simulator/veltranova-sim,
tools/cli/veltranova-cli and bench/forecourt_bench. Everything runs
against the simulator over TCP, natively.

- One exchange, E, per drain: the client's `bench` (twenty link probes)
  against a simulator of its own, in this run.
- Rows: each with its own simulator and server (nozzles 1-4), one row per
  drain, load, clients (1, 4, 16), pacing and command. The drains: quiet,
  the server's default (the standard drains counting the time the line was
  already seen quiet); standard, the server's --drain standard; quick,
  VELTRANOVA_QUICK_DRAIN=1 beside the server's default:
  - load "idle": no poll due (--poll 3600) and nothing to capture;
    "polling": the states every second and the empty buffer checked every
    second (--poll 1); "capturing": --poll 3600 and a buffer of sales to
    drain; "both": --poll 1 and a buffer to drain;
  - pacing "back to back": each client sends its next command as soon as
    the last is answered; "spaced": 0.1-0.9 s apart (uniform), as a point
    of sale sends them;
  - command: authorise (AutorizaAbast), price (AlteraPreco) or preset.
  Each client keeps one keep-alive connection. A latency is from the
  request's first byte to the response's last. Median, p90, p99 and max
  are printed as multiples of E; "sales" is what the capture stored during
  the row, and a row under capture that stored none is marked STARVED
  ("dry" when the buffer ran empty during the row).
- A minute of four clients back to back while polling and capturing: the
  sales stored and the longest wait between two of them.
- /api/v1/forecourt with 48 nozzles: requests per second from 8 keep-alive
  clients, beside a minimal Boost.Beast server with a body of the same size
  in the same process run (bench/forecourt_bench).
- An idle server's CPU (--poll 1, empty buffer) over ten seconds.

Not a test: nothing here judges; the targets are docs/server.md's."""
import argparse
import calendar
import http.client
import json
import math
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server"))
from harness import Server, Simulator, wait_for  # noqa: E402

DRAINS = ("quiet", "standard", "quick")
LOADS = ("idle", "polling", "capturing", "both")
CLIENTS = (1, 4, 16)
PACINGS = ("back to back", "spaced")
COMMANDS = {
    "authorise": ("authorize", lambda i: {}),
    "price": ("price", lambda i: {"price": ("5.799", "5.899")[i % 2]}),
    "preset": ("preset", lambda i: {"value": "50"}),
}


def drain_env(drain):
    """The server's environment: nothing that chooses its drain, but the
    quick drain for "quick"."""
    env = dict(os.environ)
    env.pop("VELTRANOVA_QUICK_DRAIN", None)
    env.pop("VELTRANOVA_QUIET_DRAIN", None)
    if drain == "quick":
        env["VELTRANOVA_QUICK_DRAIN"] = "1"
    return env


def drain_args(drain):
    """The server's options: its default drain is the quiet one."""
    return ["--drain", "standard"] if drain == "standard" else []


def exchange_ms(cli, drain):
    """E: the client's bench, twenty probes, on a simulator of its own, the
    library's drain as the server runs it."""
    env = drain_env(drain)
    if drain != "standard":
        env["VELTRANOVA_QUIET_DRAIN"] = "1"
    sim = Simulator()
    try:
        out = subprocess.run([cli, "--tcp", "127.0.0.1:%d" % sim.tcp_port, "bench"], capture_output=True, text=True,
                             check=True, env=env).stdout
        return float(re.search(r"([\d.]+) ms each", out).group(1))
    finally:
        sim.stop()


def quantile(sorted_ms, q):
    """Nearest rank."""
    return sorted_ms[max(0, math.ceil(q * len(sorted_ms)) - 1)]


def health(server):
    return server.get("/api/v1/health")[1]


def buffer_left(sim):
    return sum(1 for line in sim.control("sales") if line.startswith("sale "))


def queue(sim, n):
    lines = ["sale long nozzle=0%d" % (1 + i % 4) for i in range(n)]
    for i in range(0, n, 500):
        sim.control(*lines[i:i + 500])


class Client(threading.Thread):
    def __init__(self, port, nozzle, command, n, spaced, seed):
        super().__init__()
        self.port, self.nozzle, self.n, self.spaced = port, nozzle, n, spaced
        self.path, self.body = COMMANDS[command]
        self.rng = random.Random(seed)
        self.ms, self.errors = [], []

    def run(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        headers = {"Host": "127.0.0.1:%d" % self.port, "Content-Type": "application/json"}
        for i in range(self.n):
            if self.spaced:
                time.sleep(self.rng.uniform(0.1, 0.9))
            body = json.dumps(self.body(i))
            t0 = time.monotonic()
            c.request("POST", "/api/v1/nozzles/0%d/%s" % (self.nozzle, self.path), body=body, headers=headers)
            r = c.getresponse()
            data = r.read()
            self.ms.append((time.monotonic() - t0) * 1000)
            if r.status != 200:
                self.errors.append((r.status, data[:200]))
        c.close()


def start(drain, poll, sales, nozzles="1-4"):
    sim = Simulator()
    # The buffer filled before the server starts: its first read finds it
    # (with --poll 3600 the next would come an hour later).
    if sales:
        queue(sim, sales)
    server = None
    try:
        server = Server(sim.tcp_port, "--nozzles", nozzles, "--poll", str(poll), *drain_args(drain),
                        env=drain_env(drain))
        server.wait_link(True)
        used = health(server)["drain"]
        if (used["mode"], used["quick"]) != ("standard" if drain == "standard" else "quiet", drain == "quick"):
            raise AssertionError("the server runs %s, not the %s drain" % (used, drain))
        wait_for("the first poll", lambda: health(server)["poller"]["polls"] > 0)
        if sales:
            wait_for("the capture", lambda: health(server)["capture"]["stored"] > 0)
    except BaseException:
        if server:
            server.stop()
        sim.stop()
        raise
    return sim, server


def row(drain, load, clients, pacing, command, per_client, exchange):
    poll = 1 if load in ("polling", "both") else 3600
    capturing = load in ("capturing", "both")
    # Enough sales that the buffer does not run dry during the row.
    sales = (60 + 20 * clients if drain == "standard" else 4000) if capturing else 0
    sim, server = start(drain, poll, sales)
    try:
        time.sleep(0.3)  # what the start set going is over
        stored0 = health(server)["capture"]["stored"]
        cs = [Client(server.port, 1 + i % 4, command, per_client, pacing == "spaced", 17 + i) for i in range(clients)]
        t0 = time.monotonic()
        for c in cs:
            c.start()
        for c in cs:
            c.join()
        wall = time.monotonic() - t0
        stored = health(server)["capture"]["stored"] - stored0
        left = buffer_left(sim) if capturing else None
    finally:
        server.stop()
        sim.stop()
    errors = [e for c in cs for e in c.errors]
    ms = sorted(m for c in cs for m in c.ms)
    note = ""
    if capturing and stored == 0:
        note = "STARVED"
    elif capturing and left == 0:
        note = "dry"
    if errors:
        note += " %d errors (%s)" % (len(errors), errors[0][0])
    cells = [drain, load, str(clients), pacing, command, str(len(ms))]
    cells += ["%.2f" % (v / exchange) for v in (statistics.median(ms), quantile(ms, 0.9), quantile(ms, 0.99), ms[-1])]
    cells += ["%.1f" % statistics.median(ms), str(stored) if capturing else "-", "%.1f" % wall, note.strip()]
    return cells


def minute(drain, seconds, exchange):
    """Four clients back to back while polling and capturing."""
    sim, server = start(drain, 1, 400 if drain == "standard" else 20000)
    stop = threading.Event()
    counts = [0] * 4

    def client(i):
        c = http.client.HTTPConnection("127.0.0.1", server.port, timeout=120)
        headers = {"Host": "127.0.0.1:%d" % server.port, "Content-Type": "application/json"}
        while not stop.is_set():
            c.request("POST", "/api/v1/nozzles/0%d/authorize" % (1 + i), body="{}", headers=headers)
            c.getresponse().read()
            counts[i] += 1
        c.close()

    try:
        after = server.get("/api/v1/sales?limit=1000")[1]["next_after"]
        threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
        t0 = time.time()
        for t in threads:
            t.start()
        time.sleep(seconds)
        stop.set()
        for t in threads:
            t.join()
        t1 = time.time()
        times = []
        while True:
            page = server.get("/api/v1/sales?after=%d&limit=1000" % after)[1]
            for s in page["sales"]:
                stamp = s["stored_at"]
                times.append(calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) +
                             float("0" + stamp[19:-1]))
            after = page["next_after"]
            if not page["more"]:
                break
    finally:
        server.stop()
        sim.stop()
    inside = sorted(t for t in times if t0 <= t <= t1)
    gaps = [b - a for a, b in zip([t0] + inside, inside + [t1])]
    return sum(counts), len(inside), max(gaps)


def forecourt_throughput(build, drain):
    sim, server = start(drain, 1, 0, nozzles="1-48")
    try:
        wait_for("every price", lambda: all(n["price_digits"] for n in server.get("/api/v1/forecourt")[1]["nozzles"]),
                 timeout=120)
        size = len(server.request("GET", "/api/v1/forecourt")[2])
        out = subprocess.run([os.path.join(build, "bench/forecourt_bench"), str(server.port), str(size), "3", "8", "2"],
                             capture_output=True, text=True, check=True).stdout.strip()
    finally:
        server.stop()
        sim.stop()
    return out


def idle_cpu(drain, seconds=10.0):
    sim, server = start(drain, 1, 0)
    try:
        def cpu():
            # Nanoseconds on a CPU, every thread of the server's.
            total = 0
            tasks = "/proc/%d/task" % server.proc.pid
            for t in os.listdir(tasks):
                with open(os.path.join(tasks, t, "schedstat")) as f:
                    total += int(f.read().split()[0])
            return total / 1e9

        c0, t0 = cpu(), time.monotonic()
        time.sleep(seconds)
        return 100.0 * (cpu() - c0) / (time.monotonic() - t0)
    finally:
        server.stop()
        sim.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--commands", type=int, default=24, help="commands per row (at least 3 per client)")
    ap.add_argument("--only", choices=sorted(COMMANDS), help="one command only")
    ap.add_argument("--drain", choices=DRAINS, help="one drain only")
    ap.add_argument("--clients", default=",".join(map(str, CLIENTS)), help="authorise's clients, as 1,4 (1,4,16)")
    ap.add_argument("--minute", type=float, default=60.0, help="seconds of the four-client run (0: none)")
    ap.add_argument("--no-rows", action="store_true")
    ap.add_argument("--no-forecourt", action="store_true", help="without the /forecourt throughput")
    a = ap.parse_args()
    os.environ["VN_SIM"] = os.path.join(a.build, "tools/simulator/veltranova-sim")
    os.environ["VN_SERVER"] = os.path.join(a.build, "tools/server/veltranova-server")
    cli = os.path.join(a.build, "tools/cli/veltranova-cli")
    drains = [a.drain] if a.drain else list(DRAINS)
    exchange = {d: exchange_ms(cli, d) for d in drains}
    for d in drains:
        print("E (%s drain): %.2f ms, one exchange (veltranova-cli bench, twenty probes)" % (d, exchange[d]))
    sys.stdout.flush()

    if not a.no_rows:
        head = ["drain", "load", "clients", "pacing", "command", "n", "median/E", "p90/E", "p99/E", "max/E",
                "median ms", "sales", "s", "note"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for d in drains:
            for command in ([a.only] if a.only else list(COMMANDS)):
                # Price and preset: one client; authorise: 1, 4 and 16.
                for clients in ([int(n) for n in a.clients.split(",")] if command == "authorise" else (1,)):
                    per_client = max(3, a.commands // clients)
                    for load in LOADS:
                        for pacing in PACINGS:
                            cells = row(d, load, clients, pacing, command, per_client, exchange[d])
                            print("| " + " | ".join(cells) + " |")
                            sys.stdout.flush()

    if a.minute:
        for d in drains:
            commands, sales, gap = minute(d, a.minute, exchange[d])
            print("%s drain, 4 clients back to back for %.0f s, polling and capturing: %d commands, %d sales stored, "
                  "longest wait between two stores %.2f s" % (d, a.minute, commands, sales, gap))
            sys.stdout.flush()
    if not a.no_forecourt:
        print(forecourt_throughput(a.build, drains[0]))
    for d in drains:
        print("idle server (%s drain, --poll 1, empty buffer): %.3f %% of one core" % (d, idle_cpu(d)))


if __name__ == "__main__":
    main()
