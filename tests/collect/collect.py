"""The collector's test helpers: stations (a simulator and a native
forecourt server each, from tests/server/harness.py), the collector as a
child process with its configuration, and the two views compared at the
end: the stations' journals (veltranova-cli capture --export json) and the
sales table."""
import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
from harness import HANG, Server, Simulator, wait_for  # noqa: E402

UTC = "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'"
# A sale row as the journal's JSON export writes it, every field.
SALE_JSON = ("json_build_object('seq', seq, 'stored_at', to_char(stored_at AT TIME ZONE 'UTC', %s), 'link', link, "
             "'layout', layout, 'nozzle', nozzle, 'volume', volume::text, 'price', price::text, "
             "'amount', amount::text, 'date', date, 'time', time, 'duration', duration, 'number', number, "
             "'totalizer', totalizer::text, 'status', status, 'checksum', checksum, 'continuity', continuity, "
             "'continuity_detail', continuity_detail, 'acknowledged', acknowledged, "
             "'acknowledged_at', coalesce(to_char(acknowledged_at AT TIME ZONE 'UTC', %s), ''), "
             "'again_of', again_of, 'reply', reply, 'authorization', authorization_id, 'register', register, "
             # The state as of now, as the export shows it: a lock only while
             # it lasts.
             "'state', CASE WHEN cleared_by IS NOT NULL THEN 'cleared' WHEN lock_expires > now() THEN 'locked' "
             "ELSE 'payable' END, "
             "'locked_by', CASE WHEN cleared_by IS NULL AND lock_expires > now() THEN locked_by END, "
             "'lock_expires', CASE WHEN cleared_by IS NULL AND lock_expires > now() "
             "THEN to_char(lock_expires AT TIME ZONE 'UTC', %s) END, "
             "'cleared_by', cleared_by, 'payment', payment, "
             "'cleared_at', to_char(cleared_at AT TIME ZONE 'UTC', %s))::text" % (UTC, UTC, UTC, UTC))


class Station:
    """A simulator and a server on a port that stays the same across the
    server's restarts (the collector's configuration names it)."""

    def __init__(self, name, workdir, poll="1"):
        self.name = name
        self.workdir = workdir
        self.journal = os.path.join(workdir, "sales.journal")
        self.sim = Simulator()
        self.server = None
        self.port = 0
        self.poll = poll
        self.start_server()

    def start_server(self, wait=False):
        self.server = Server(self.sim.tcp_port, "--nozzles", "1-4", "--poll", self.poll, journal=self.journal,
                             workdir=self.workdir, listen="127.0.0.1:%d" % self.port, expect_ready=False)
        if wait:
            self.wait_ready()

    def wait_ready(self):
        self.port = int(wait_for("station %s ready" % self.name, self.server._ready))
        self.server.port = self.port

    def kill_server(self):
        self.server.proc.send_signal(signal.SIGKILL)
        self.server.proc.wait()
        self.server.log.close()

    def sale(self, nozzle):
        self.sim.control("sale long nozzle=0%d" % nozzle)

    def last_seq(self):
        return self.server.get("/api/v1/health")[1]["journal"]["last_seq"]

    def stop(self):
        if self.server:
            self.server.stop()
        self.sim.stop()

    def journal_sales(self):
        out = subprocess.run([os.environ["VN_CLI"], "capture", "--export", "json", self.journal],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=HANG)
        assert out.returncode == 0, out.stderr
        sales = []
        for line in out.stdout.splitlines():
            s = json.loads(line, parse_float=str)  # the decimal texts as written
            for k in ("volume", "price", "amount", "totalizer"):
                if isinstance(s[k], int):
                    s[k] = str(s[k])
            sales.append(s)
        return sales

    def config(self):
        return {"name": self.name, "url": "http://127.0.0.1:%d" % self.port}


class Collector:
    def __init__(self, workdir, database, stations, **options):
        self.path = os.path.join(workdir, "collect.json")
        self.log_path = os.path.join(workdir, "collect.out")
        with open(self.path, "w") as f:
            json.dump({"database": database, "stations": [s.config() for s in stations], **options}, f)
        self.proc = None
        self.runs = 0

    def start(self):
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen([os.environ["VN_COLLECT"], "--config", self.path], stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.runs += 1

    def kill(self, sig=signal.SIGKILL):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.log.close()
        self.proc = None

    def status(self):
        out = subprocess.run([os.environ["VN_COLLECT"], "--config", self.path, "status", "--json"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=HANG)
        assert out.returncode == 0, out.stderr
        return {r["station"]: r for r in json.loads(out.stdout)}

    def status_table(self):
        return subprocess.run([os.environ["VN_COLLECT"], "--config", self.path, "status"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=HANG).stdout

    def output(self):
        with open(self.log_path) as f:
            return f.read()


def database_sales(pg, db):
    """Every row of sales as {station: [sale, ...]} in seq order."""
    out = {}
    for station, doc in pg.sql("SELECT station, %s FROM sales ORDER BY station, seq" % SALE_JSON, db):
        out.setdefault(station, []).append(json.loads(doc))
    return out


def normalise_journal_sale(s):
    """The export writes a short sale's totalizer as null (or an empty
    text); the table holds it as NULL. The figures' texts under "text" are
    the figures again (read as texts already here). The state is compared
    as of now on both sides (database_sales)."""
    s = dict(s, totalizer=s["totalizer"] or None)
    for k, v in s.pop("text", {}).items():
        assert (s[k] or "") == v, (k, s[k], v)
    return s
