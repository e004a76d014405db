"""A station whose journal was replaced (its numbers go back) raises an
alarm and is not collected: the sales collected from the old journal stay
as they were, none of the new journal's is stored over them. Once the old
journal is back and the alarm resolved, collection goes on from the
cursor."""
import os
import shutil
import sys
import tempfile
import unittest

from collect import Collector, Station, database_sales, normalise_journal_sale
from harness import wait_for
from pg import Postgres


class JournalReplaced(unittest.TestCase):
    def test_numbers_going_back_are_an_alarm_not_an_overwrite(self):
        work = tempfile.mkdtemp(prefix="vn-collect-alarm-")
        pg = station = collector = None
        try:
            pg = Postgres()
            conninfo = pg.create_database("chain")
            station = Station("north-01", work)
            station.wait_ready()
            collector = Collector(work, conninfo, [station], retry_max_seconds=1)
            collector.start()
            for n in range(3):
                station.sale(1 + n)
            wait_for("3 sales collected", lambda: collector.status()["north-01"]["cursor"] == 3 and
                     collector.status()["north-01"]["unsettled"] == 0)
            before = database_sales(pg, "chain")["north-01"]

            # The journal is replaced by an empty one; the station takes
            # two sales into it, numbered 1 and 2 again.
            station.server.stop()
            old = station.journal + ".old"
            os.rename(station.journal, old)
            station.start_server(wait=True)
            station.sale(1)
            station.sale(2)
            wait_for("the new journal's sales", lambda: station.last_seq() == 2)
            status = wait_for("the alarm", lambda: (lambda s: s if s["alarm"] else None)(
                collector.status()["north-01"]))
            self.assertIn("no longer has sale 3", status["alarm"])
            self.assertEqual(database_sales(pg, "chain")["north-01"], before)
            self.assertEqual(pg.sql("SELECT kind, seq FROM alarms WHERE resolved_at IS NULL", "chain"),
                             [["journal_replaced", "3"]])
            self.assertIn("ALARM", collector.output())
            self.assertIn("ALARM: the station no longer has sale 3", collector.status_table())

            # The old journal back, the alarm resolved by a person: the
            # collector goes on from sale 3.
            station.server.stop()
            os.replace(old, station.journal)
            station.start_server(wait=True)
            pg.sql("UPDATE alarms SET resolved_at = now(), resolved_note = 'the old journal restored'", "chain")
            station.sale(3)
            wait_for("sale 4 collected", lambda: collector.status()["north-01"]["cursor"] == 4 and
                     collector.status()["north-01"]["unsettled"] == 0)
            collector.kill()
            station.server.stop()
            journal = [normalise_journal_sale(x) for x in station.journal_sales()]
            self.assertEqual(database_sales(pg, "chain")["north-01"], journal)
            self.assertEqual(len(journal), 4)
        except BaseException:
            if collector:
                print("collector's log:\n" + collector.output()[-4000:], file=sys.stderr)
            raise
        finally:
            if collector:
                collector.kill()
            if station:
                station.stop()
            if pg:
                pg.stop()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
