"""The collector killed at any moment loses and doubles no sale.

20 stations (a simulator and a native forecourt server each) with sales
flowing and registers locking, unlocking and clearing them; the collector
is killed (SIGKILL) 20 times at random moments and
started again on the same database; one station's server is killed and
stays away for a while; the PostgreSQL server is stopped at once (no
shutdown checkpoint) and started again once while the collector runs. Then
the collector runs to the end, and the sales table holds exactly the union
of the stations' journals: every sale once, every field as the journal has
it, the acknowledgements and the states too; status says every station is
caught up, and no alarm was raised.

VN_COLLECT_KILLS (20), VN_COLLECT_STATIONS (20), VN_COLLECT_SEED (1) and
VN_COLLECT_KILL_MAX_MS (1200) change its size."""
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest

from collect import Collector, Station, database_sales, normalise_journal_sale
from harness import HANG, wait_for
from pg import Postgres


class CollectorKill(unittest.TestCase):
    def test_every_sale_exactly_once_whatever_is_killed(self):
        kills = int(os.environ.get("VN_COLLECT_KILLS", "20"))
        count = int(os.environ.get("VN_COLLECT_STATIONS", "20"))
        rng = random.Random(int(os.environ.get("VN_COLLECT_SEED", "1")))
        max_ms = int(os.environ.get("VN_COLLECT_KILL_MAX_MS", "1200"))
        work = tempfile.mkdtemp(prefix="vn-collect-kill-")
        pg = stations = collector = None
        flowing = threading.Event()
        feeder = None
        started = time.monotonic()
        try:
            pg = Postgres()
            db = "chain"
            conninfo = pg.create_database(db)
            stations = []
            for i in range(count):
                d = os.path.join(work, "station-%02d" % i)
                os.mkdir(d)
                stations.append(Station("station-%02d" % i, d))
            for s in stations:
                s.wait_ready()
            for s in stations:  # a few sales in every buffer before the collector starts
                for n in range(3):
                    s.sale(1 + n % 4)
            collector = Collector(work, conninfo, stations, retry_max_seconds=1, database_connections=4)

            # Sales keep coming, a few a second across the chain, and the
            # registers lock, unlock and clear sales at random (a change the
            # station refuses, or one sent to a station that is down, is
            # simply not made).
            queued = [3 * count]
            per_station = [3] * count
            changes = [0]
            down = set()

            def change(r):
                i = r.randrange(count)
                s = stations[i]
                if s.name in down:
                    return
                seq = r.randrange(1, per_station[i] + 1)
                till = "till-%d" % r.randrange(3)
                steps = {0: [("lock", {"seconds": 600})], 1: [("unlock", {})],
                         2: [("lock", {"seconds": 600}), ("clear", {"payment": "P-%d-%d" % (i, seq)})]}[r.randrange(3)]
                try:
                    for action, body in steps:
                        status, _ = s.server.post("/api/v1/sales/%d/%s" % (seq, action), body,
                                                  headers={"X-Register": till}, timeout=5)
                        if status != 200:
                            return
                        changes[0] += 1
                except Exception:  # a station killed under the request
                    pass

            def feed():
                r = random.Random(7)
                while flowing.is_set():
                    s = r.randrange(count)
                    stations[s].sale(1 + r.randrange(4))
                    queued[0] += 1
                    per_station[s] += 1
                    if r.random() < 0.6:
                        change(r)
                    time.sleep(0.05)

            flowing.set()
            feeder = threading.Thread(target=feed, daemon=True)
            feeder.start()

            victim = stations[count // 2]
            for k in range(kills):
                collector.start()
                if k == kills // 2:
                    # The database goes down under the collector, at once.
                    time.sleep(rng.uniform(0.1, 0.5))
                    pg.crash_and_restart()
                if k == kills // 4:
                    victim.kill_server()
                    down.add(victim.name)
                if k == (3 * kills) // 4:
                    victim.start_server(wait=True)
                    down.discard(victim.name)
                time.sleep(rng.uniform(0.05, max_ms / 1000.0))
                collector.kill()
                time.sleep(rng.uniform(0.05, 0.4))  # down a while: the registers go on
            flowing.clear()
            feeder.join()
            kill_seconds = time.monotonic() - started

            # The last run: until every station is caught up and settled.
            collector.start()
            for s in stations:  # one more sale each, live
                s.sale(2)
            queued[0] += count

            def caught_up():
                status = collector.status()
                lasts = {s.name: s.last_seq() for s in stations}
                return all(status[n]["cursor"] == lasts[n] and lasts[n] > 0 and status[n]["unsettled"] == 0 and
                           status[n]["lag_sales"] == 0 for n in lasts) and status
            # Every sale queued is in a journal once the buffers are empty.
            wait_for("the controllers' buffers drained",
                     lambda: all(not [l for l in s.sim.control("sales") if l.startswith("sale ")] for s in stations),
                     timeout=HANG)
            status = wait_for("every station caught up", caught_up, timeout=HANG, every=0.3)

            # The states as the stations show them now (no lock runs out
            # here: 600 s), in the table too, once the collector has read
            # what changed while it was down.
            def states_of_stations():
                out = {}
                for s in stations:
                    page = s.server.get("/api/v1/sales?after=0&limit=1000")[1]
                    out[s.name] = [[str(x["seq"]), x["state"], x["locked_by"] or "", x["cleared_by"] or "",
                                    x["payment"] or ""] for x in page["sales"]]
                return out

            def states_of_table():
                out = {s.name: [] for s in stations}
                for row in pg.sql("SELECT station, seq, state, coalesce(locked_by, ''), coalesce(cleared_by, ''), "
                                  "coalesce(payment, '') FROM sale_states ORDER BY station, seq", db):
                    out[row[0]].append(row[1:])
                return out

            shown = states_of_stations()
            wait_for("the states collected", lambda: states_of_table() == shown, timeout=HANG, every=0.3)
            self.assertGreater(sum(1 for rows in shown.values() for x in rows if x[1] == "cleared"), 0)
            self.assertGreater(sum(1 for rows in shown.values() for x in rows if x[1] == "locked"), 0)
            table = collector.status_table()
            collector.kill()
            for s in stations:
                s.server.stop()

            # The union of the journals, and the table.
            held = database_sales(pg, db)
            total = 0
            for s in stations:
                journal = [normalise_journal_sale(x) for x in s.journal_sales()]
                total += len(journal)
                rows = held.get(s.name, [])
                self.assertEqual([r["seq"] for r in rows], [j["seq"] for j in journal],
                                 "%s: the table's sales are not the journal's" % s.name)
                for r, j in zip(rows, journal):
                    self.assertEqual(r, j, "%s: sale %d differs" % (s.name, j["seq"]))
            self.assertEqual(set(held), {s.name for s in stations})
            self.assertEqual(total, queued[0], "a queued sale is missing from the journals")
            self.assertEqual(pg.sql("SELECT count(*) FROM alarms", db), [["0"]])
            self.assertEqual(pg.sql("SELECT count(*) FROM sales", db), [[str(total)]])
            # Status said so too, the table as people read it.
            for s in stations:
                self.assertIsNotNone(status[s.name]["lag_seconds"])
                self.assertEqual(status[s.name]["alarm"], "")
            self.assertIn(stations[0].name, table)
            # The reports add up to the sales.
            totals = pg.sql("SELECT sum(sales), sum(amount) FROM daily_totals", db)
            amount = pg.sql("SELECT count(*), sum(amount) FROM sales WHERE again_of IS NULL", db)
            self.assertEqual(totals, amount)
            # Some kills come before a run is ready (a random moment may be
            # its first milliseconds); most must come while it collects.
            ready = collector.output().count(" ready\n")
            self.assertGreaterEqual(ready, kills // 2 + 1, "most runs were killed before they started")
            print("collector kill test: %d stations, %d sales, %d changes of state, %d kills (%d runs got ready), the "
                  "database restarted once, station %s down for a while; %.1f s (kills), %.1f s in all\n%s"
                  % (count, total, changes[0], kills, ready - 1, victim.name, kill_seconds, time.monotonic() - started,
                     table), file=sys.stderr)
        except BaseException:
            if collector:
                print("collector's log (end):\n" + collector.output()[-6000:], file=sys.stderr)
            raise
        finally:
            flowing.clear()
            if feeder:
                feeder.join()
            if collector:
                collector.kill()
            for s in stations or []:
                s.stop()
            if pg:
                pg.stop()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
