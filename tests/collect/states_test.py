"""Sale states at the head office: the registers of a station lock, unlock
and clear its sales, and the collector keeps each sale's latest state
(live, from the station's events; after a restart, from its lists of the
sales cleared and locked). A re-collect of the same journal rewrites no
row (each row's xmin stays), a state changed while the collector was down
changes that row alone, and a lock that ran out is not a change: the row
keeps its last lock, the views say payable."""
import shutil
import sys
import tempfile
import time
import unittest

from collect import Collector, Station, database_sales, normalise_journal_sale
from harness import wait_for
from pg import Postgres


class SaleStates(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vn-collect-states-")
        self.pg = self.station = self.collector = None

    def tearDown(self):
        if self.collector:
            self.collector.kill()
        if self.station:
            self.station.stop()
        if self.pg:
            self.pg.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def change(self, seq, action, register, **body):
        status, answer = self.station.server.post("/api/v1/sales/%d/%s" % (seq, action), body,
                                                  headers={"X-Register": register})
        self.assertEqual(status, 200, answer)
        return answer

    def row(self, seq):
        """The raw columns of one sale's row (no state computed)."""
        rows = self.pg.sql("SELECT coalesce(locked_by, '-'), (lock_expires IS NOT NULL)::text, coalesce(cleared_by, '-'), "
                           "coalesce(payment, '-') FROM sales WHERE station = 'north-01' AND seq = %d" % seq, "chain")
        return tuple(rows[0]) if rows else None

    def xmins(self):
        return dict(self.pg.sql("SELECT seq, xmin::text FROM sales WHERE station = 'north-01'", "chain"))

    def states(self):
        return dict(self.pg.sql("SELECT seq, state || ' ' || coalesce(locked_by, '-') FROM sale_states "
                                "WHERE station = 'north-01'", "chain"))

    def assert_same_as_the_journal(self):
        journal = [normalise_journal_sale(x) for x in self.station.journal_sales()]
        self.assertEqual(database_sales(self.pg, "chain")["north-01"], journal)

    def restart_collector(self):
        self.collector.kill()
        self.collector.start()

    def test_states_are_collected_live_and_after_a_restart_and_a_recollect_rewrites_nothing(self):
        try:
            self.pg = Postgres()
            conninfo = self.pg.create_database("chain")
            self.station = Station("north-01", self.work)
            self.station.wait_ready()
            self.collector = Collector(self.work, conninfo, [self.station], retry_max_seconds=1)
            self.collector.start()
            for n in range(5):
                self.station.sale(1 + n % 4)
            wait_for("5 sales collected", lambda: self.collector.status()["north-01"]["cursor"] == 5 and
                     self.collector.status()["north-01"]["unsettled"] == 0)

            # Live: sale 1 cleared by till-1, sale 2 locked by till-2, sale 5
            # (the last, which a restarted collector reads again first)
            # locked for a second; 3 and 4 payable.
            self.change(1, "lock", "till-1")
            self.change(1, "clear", "till-1", payment="CARD-7781")
            self.change(2, "lock", "till-2", seconds=600)
            self.change(5, "lock", "till-1", seconds=1)
            wait_for("the live states", lambda: self.row(1) == ("-", "false", "till-1", "CARD-7781") and
                     self.row(2) == ("till-2", "true", "-", "-") and self.row(5) == ("till-1", "true", "-", "-"))
            # Sale 5's lock runs out at the station; the row keeps it, the
            # state computed from it is payable.
            time.sleep(1.0)
            wait_for("sale 5 payable at the station",
                     lambda: self.station.server.get("/api/v1/sales/5")[1]["state"] == "payable")
            self.assertEqual(self.row(5), ("till-1", "true", "-", "-"))
            self.assertEqual(self.states(), {"1": "cleared -", "2": "locked till-2", "3": "payable -",
                                             "4": "payable -", "5": "payable -"})
            self.assert_same_as_the_journal()
            self.assertEqual(
                self.pg.sql("SELECT string_agg(seq::text || ' ' || state, ',' ORDER BY seq) FROM sales_not_cleared",
                            "chain"), [["2 locked,3 payable,4 payable,5 payable"]])
            self.assertEqual(self.pg.sql("SELECT register, sales FROM cleared_totals", "chain"), [["till-1", "1"]])

            # Changes while the collector is down: till-2 unlocks sale 2 and
            # clears sale 3. The restarted collector reads the station's
            # lists, and sale 5 again with no lock shown: only those two rows
            # change, not the one whose lock ran out.
            before = self.xmins()
            self.collector.kill()
            self.change(2, "unlock", "till-2")
            self.change(3, "lock", "till-2")
            self.change(3, "clear", "till-2", payment="PIX-42")
            self.collector.start()
            wait_for("the states changed while the collector was down",
                     lambda: self.row(3) == ("-", "false", "till-2", "PIX-42") and
                     self.row(2) == ("-", "false", "-", "-"))
            after = self.xmins()
            self.assertEqual({s for s in before if before[s] != after[s]}, {"2", "3"})
            self.assertEqual(self.row(5), ("till-1", "true", "-", "-"))
            self.assert_same_as_the_journal()

            # The same journal collected again, its states unchanged: no row
            # is rewritten. The lock taken after the restart (sale 2, not the
            # last sale, so neither the first page nor a sale's event brings
            # it) shows that the restarted collector has read the states.
            before = self.xmins()
            self.restart_collector()
            self.change(2, "lock", "till-1", seconds=600)
            wait_for("sale 2 locked by till-1", lambda: self.row(2) == ("till-1", "true", "-", "-"))
            after = self.xmins()
            self.assertEqual({s for s in before if before[s] != after[s]}, {"2"})
            self.assertEqual(self.states(), {"1": "cleared -", "2": "locked till-1", "3": "cleared -",
                                             "4": "payable -", "5": "payable -"})
            self.assert_same_as_the_journal()

            # A sale that ends till-2's authorisation: collected with its id
            # and register, cleared by another register.
            self.station.sim.control("flow 01 30")
            status, a = self.station.server.post("/api/v1/nozzles/01/authorize", {}, headers={"X-Register": "till-2"})
            self.assertEqual(status, 200, a)
            self.station.sim.control("lift 01")
            wait_for("nozzle 01 fuelling", lambda: [n["letter"] for n in self.station.server.get("/api/v1/forecourt")[1]
                                                    ["nozzles"] if n["code"] == "01"] == ["A"])
            self.station.sim.control("hang 01")
            wait_for("sale 6 collected", lambda: self.collector.status()["north-01"]["cursor"] == 6)
            self.change(6, "lock", "till-1")
            self.change(6, "clear", "till-1", payment="CASH")
            wait_for("sale 6 cleared", lambda: self.row(6) == ("-", "false", "till-1", "CASH"))
            self.assertEqual(self.pg.sql("SELECT authorization_id, register FROM sales WHERE seq = 6", "chain"),
                             [[str(a["authorization"]), "till-2"]])
            self.assertEqual(self.pg.sql("SELECT register, sales, cleared_by_another FROM authorized_totals", "chain"),
                             [["till-2", "1", "1"]])
            self.assert_same_as_the_journal()
        except BaseException:
            if self.collector:
                print("collector's log:\n" + self.collector.output()[-4000:], file=sys.stderr)
            raise


if __name__ == "__main__":
    unittest.main(verbosity=2)
