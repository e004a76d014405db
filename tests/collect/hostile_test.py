"""A hostile station beside a good one: a fake station (Python's http.server)
that answers with a figure that is not a decimal, hangs up in the middle of
a reply, floods a page past the body limit, never answers, keeps its event
stream open and silent, and repeats a sale on its event stream, identical
and then changed; older than the sale states, it refuses to list its sales
by state. The collector keeps running, names
each fault in status's last error, stores nothing it could not read whole
(what it had stays as it was), stores a repeated sale once, raises an alarm
for a sale that changed, and collects the good station all along."""
import json
import os
import shutil
import socketserver
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler

from collect import Collector, Station, database_sales
from harness import wait_for
from pg import Postgres


def sale(seq, **text):
    t = {"volume": "10.00", "price": "5.799", "amount": "57.99", "totalizer": "100.00"}
    t.update(text)
    return {"seq": seq, "stored_at": "2026-12-25T15:30:0%d.000000Z" % seq, "link": "tcp:fake", "layout": "std",
            "nozzle": "01", "volume": 10.0, "price": 5.799, "amount": 57.99, "date": "25/12/2026", "time": "15:30",
            "duration": "00:01:00", "number": seq, "totalizer": 100.0, "status": "00", "checksum": "ok",
            "continuity": "ok", "continuity_detail": "", "acknowledged": "sent",
            "acknowledged_at": "2026-12-25T15:31:00.000000Z", "again_of": None, "reply": "(%d)" % seq, "text": t}


class FakeStation(BaseHTTPRequestHandler):
    mode = "good"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        mode = FakeStation.mode
        if self.path.startswith("/api/v1/sales") and "state=" in self.path:
            # A station older than the sale states: its sales have none, and
            # it refuses a parameter it does not know, as the server does.
            body = json.dumps({"error": "unknown parameter", "detail": "state"}).encode()
            self.send_response(400)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/api/v1/sales"):
            after = int(self.path.split("after=")[1].split("&")[0])
            if mode == "bad_decimal":
                return self.send_body(json.dumps({"sales": [sale(3, volume="1e5")], "next_after": 3,
                                                  "more": False}).encode())
            if mode == "hangup":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b'{"sales":[')
                self.wfile.flush()
                self.connection.shutdown(2)
                return
            if mode == "stall":
                time.sleep(6)
                return
            if mode == "flood":
                self.send_response(200)
                self.send_header("Content-Length", str(64 << 20))
                self.end_headers()
                chunk = b" " * (1 << 20)
                try:
                    for _ in range(64):
                        self.wfile.write(chunk)
                except OSError:
                    pass
                return
            known = (sale(1), sale(2)) + ((sale(3),) if mode in ("repeat", "changed") else ())
            sales = [s for s in known if s["seq"] > after]
            return self.send_body(json.dumps({"sales": sales, "next_after": sales[-1]["seq"] if sales else after,
                                              "more": False}).encode())
        if self.path == "/api/v1/events":
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            if mode == "silent":
                time.sleep(6)
                return
            # A sale, then the same number again: the same sale, or one
            # whose volume changed.
            first, again = {"repeat": (sale(3), sale(3)), "changed": (sale(4), sale(4, volume="99.00"))}.get(
                mode, (None, None))
            for n, s in enumerate((first, again) if first else ()):
                time.sleep(0.3)
                self.wfile.write(("id: %d.%d\nevent: sale\ndata: %s\n\n" % (s["seq"], n, json.dumps(s))).encode())
                self.wfile.flush()
            time.sleep(1.5)
            return
        self.send_error(404)


class Threaded(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HostileStation(unittest.TestCase):
    def test_a_hostile_station_stores_nothing_it_cannot_read_and_harms_no_other(self):
        work = tempfile.mkdtemp(prefix="vn-collect-hostile-")
        pg = good = collector = fake = None
        try:
            pg = Postgres()
            conninfo = pg.create_database("chain")
            fake = Threaded(("127.0.0.1", 0), FakeStation)
            threading.Thread(target=fake.serve_forever, daemon=True).start()
            good = Station("good", os.path.join(work))
            good.wait_ready()

            class Evil:
                name = "evil"

                def config(self):
                    return {"name": "evil", "url": "http://127.0.0.1:%d" % fake.server_address[1]}

            collector = Collector(work, conninfo, [good, Evil()], retry_max_seconds=1, request_seconds=2,
                                  stream_silence_seconds=2)
            collector.start()
            wait_for("the fake station's two sales", lambda: collector.status()["evil"]["cursor"] == 2)
            expected = database_sales(pg, "chain")["evil"]
            faults = [("bad_decimal", "sale 3: text.volume is not a decimal text (1e5)"),
                      ("hangup", "no answer: "),
                      ("flood", "no answer: body limit exceeded"),
                      ("stall", "no answer: The socket was closed due to a timeout"),
                      ("silent", "the event stream: The socket was closed due to a timeout"),
                      ]
            for n, (mode, error) in enumerate(faults):
                FakeStation.mode = mode
                good.sale(1 + n % 4)
                wait_for("the fault %s named" % mode, lambda: error in collector.status()["evil"]["last_error"])
                self.assertIsNone(collector.proc.poll(), "the collector ended on %s" % mode)
                self.assertEqual(database_sales(pg, "chain")["evil"], expected, mode)
            # The same sale twice on the stream: stored once, no fault.
            FakeStation.mode = "repeat"
            wait_for("sale 3", lambda: collector.status()["evil"]["cursor"] == 3)
            time.sleep(1)
            self.assertEqual(collector.status()["evil"]["alarm"], "")
            expected = database_sales(pg, "chain")["evil"]
            self.assertEqual([s["seq"] for s in expected], [1, 2, 3])
            # Sale 4, then another sale 4: the first stays, the second is
            # an alarm.
            FakeStation.mode = "changed"
            alarm = wait_for("the alarm", lambda: collector.status()["evil"]["alarm"])
            self.assertIn("sale 4 differs from the one collected (volume)", alarm)
            held = database_sales(pg, "chain")["evil"]
            self.assertEqual(held[:3], expected)
            self.assertEqual([(s["seq"], s["volume"]) for s in held[3:]], [(4, "10.00")])
            wait_for("the good station's sales", lambda: (lambda s: s["cursor"] == len(faults) and
                                                          s["unsettled"] == 0)(collector.status()["good"]))
            self.assertIn("evil", collector.status_table())
            collector.kill()
            good.server.stop()
            self.assertEqual([s["seq"] for s in database_sales(pg, "chain")["good"]],
                             [s["seq"] for s in good.journal_sales()])
        except BaseException:
            if collector:
                print("collector's log:\n" + collector.output()[-4000:], file=sys.stderr)
            raise
        finally:
            if collector:
                collector.kill()
            if good:
                good.stop()
            if fake:
                fake.shutdown()
            if pg:
                pg.stop()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
