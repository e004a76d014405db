"""The collector with a chain of 200 stations (a simulator and a forecourt
server each, the optimised build), against a PostgreSQL of its own:

1. catch-up: every station's journal already holds SALES sales (written
   before its server starts); the collector starts on an empty database
   and the table is counted until it holds them all: rows per second;
2. live: sales are queued across the chain for LIVE seconds (RATE a second
   in all), each station's server captures them and the collector follows
   the event streams; then the delay from a sale's storing at the station
   to its row in the database (collected_at - stored_at): median, p99 and
   the worst, and status's worst lag once caught up.

Also the connections: the database's (pg_stat_activity) and the
collector's sockets, sampled during both phases.

  python3 bench/collect_bench.py BUILD [STATIONS=200] [SALES=500] [LIVE=30] [RATE=100]
"""
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "collect"))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))


def line(text):
    return "%s *%08x\n" % (text, zlib.crc32(text.encode()) & 0xFFFFFFFF)


def write_journal(path, count, link="tcp:127.0.0.1:1"):
    """A journal as the capture writes it: count sales, each acknowledged."""
    t = int(time.time() * 1e6) - count * 1000000
    out = [line("start format=2 t=%d link=%s layout=std mode=poll-1" % (t, link))]
    total = 0
    for seq in range(1, count + 1):
        t += 1000
        nozzle = 1 + seq % 4
        volume = 10 + seq % 40
        total += volume
        reply = "(%050d)" % seq
        out.append(line("sale seq=%d t=%d link=%s layout=std nozzle=%02d volume=%d.00 price=5.799 amount=%.2f "
                        "date=04/01/2027 time=10:%02d duration=00:02:00 number=%d totalizer=%d.00 status=00 "
                        "checksum=ok continuity=ok reply=%s"
                        % (seq, t, link, nozzle, volume, volume * 5.799, seq % 60, seq, total, reply)))
        out.append(line("ack seq=%d t=%d how=sent stored=%d" % (seq, t + 200, t + 10)))
    with open(path, "w") as f:
        f.writelines(out)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    sales = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    live = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    rate = float(sys.argv[5]) if len(sys.argv) > 5 else 100
    os.environ.update(VN_SIM=os.path.join(build, "tools/simulator/veltranova-sim"),
                      VN_SERVER=os.path.join(build, "tools/server/veltranova-server"),
                      VN_CLI=os.path.join(build, "tools/cli/veltranova-cli"),
                      VN_COLLECT=os.path.join(build, "tools/collect/veltranova-collect"))
    from collect import Collector, Station
    from harness import wait_for
    from pg import Postgres

    work = tempfile.mkdtemp(prefix="vn-collect-bench-")
    pg = collector = None
    stations = []
    samples = []
    try:
        pg = Postgres()
        conninfo = pg.create_database("bench")
        for i in range(count):
            d = os.path.join(work, "s%03d" % i)
            os.mkdir(d)
            write_journal(os.path.join(d, "sales.journal"), sales)
            stations.append(Station("station-%03d" % i, d))
        for s in stations:
            s.wait_ready()
        collector = Collector(work, conninfo, stations, database_connections=8, retry_max_seconds=5)

        def sample():
            if not collector.proc:
                return
            pid = collector.proc.pid
            try:
                socks = sum(1 for fd in os.listdir("/proc/%d/fd" % pid)
                            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"))
            except OSError:
                return
            db = int(pg.sql("SELECT count(*) FROM pg_stat_activity WHERE datname = 'bench' "
                            "AND application_name = ''", "bench")[0][0])  # psql names itself
            samples.append((socks, db))

        # 1. catch-up
        expect = count * sales
        t0 = time.monotonic()
        collector.start()
        while True:
            n = int(pg.sql("SELECT count(*) FROM sales", "bench")[0][0]) if pg.sql(
                "SELECT to_regclass('sales') IS NOT NULL", "bench")[0][0] == "t" else 0
            sample()
            if n >= expect:
                break
            if time.monotonic() - t0 > 600:
                raise AssertionError("catch-up: %d of %d rows after 600 s" % (n, expect))
            time.sleep(0.25)
        catch_up = time.monotonic() - t0

        # 2. live
        queued = [0]
        stop = threading.Event()

        def feed():
            r = random.Random(3)
            end = time.monotonic() + live
            while time.monotonic() < end and not stop.is_set():
                stations[r.randrange(count)].sale(1 + r.randrange(4))
                queued[0] += 1
                time.sleep(1.0 / rate)

        feeder = threading.Thread(target=feed)
        t1 = time.monotonic()
        feeder.start()
        while feeder.is_alive():
            sample()
            time.sleep(1)
        feeder.join()
        wait_for("the buffers drained", lambda: all(
            not [x for x in s.sim.control("sales") if x.startswith("sale ")] for s in stations), timeout=300, every=1)

        def caught_up():
            st = collector.status()
            return all(st[s.name]["cursor"] == s.last_seq() and st[s.name]["unsettled"] == 0 for s in stations) and st
        status = wait_for("every station caught up", caught_up, timeout=300, every=1)
        live_seconds = time.monotonic() - t1
        lag = pg.sql("SELECT count(*), extract(epoch FROM percentile_cont(0.5) WITHIN GROUP (ORDER BY "
                     "collected_at - stored_at)), extract(epoch FROM percentile_cont(0.99) WITHIN GROUP (ORDER BY "
                     "collected_at - stored_at)), extract(epoch FROM max(collected_at - stored_at)) FROM sales "
                     "WHERE seq > %d" % sales, "bench")[0]
        worst_status = max(r["lag_seconds"] or 0 for r in status.values())
        total = int(pg.sql("SELECT count(*) FROM sales", "bench")[0][0])
        doubles = pg.sql("SELECT count(*) FROM (SELECT station, seq FROM sales GROUP BY 1, 2 HAVING count(*) > 1) d",
                         "bench")[0][0]
        print("| run | stations | rows | seconds | rows/s | stored to collected: median | p99 | worst |")
        print("|---|---|---|---|---|---|---|---|")
        print("| catch-up from an empty database | %d | %d | %.1f | %.0f | | | |"
              % (count, expect, catch_up, expect / catch_up))
        print("| live, %.0f sales/s queued for %.0f s | %d | %s | %.1f | | %.3f s | %.3f s | %.3f s |"
              % (rate, live, count, lag[0], live_seconds, float(lag[1]), float(lag[2]), float(lag[3])))
        print("sales queued live %d, rows in all %d (expected %d), doubled keys %s; status's worst lag once caught "
              "up %.1f s; the collector's sockets at most %d (HTTP and database), database connections at most %d"
              % (queued[0], total, expect + queued[0], doubles, worst_status,
                 max(s for s, _ in samples), max(d for _, d in samples)))
    finally:
        if collector:
            collector.kill()
        for s in stations:
            s.stop()
        if pg:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
