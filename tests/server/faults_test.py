"""Faults around the server: a controller that goes silent, one that goes
away and comes back on the same port, fifty event clients resuming from a
long journal at once, and one client that stops reading while they do."""
import os
import socket
import threading
import time
import unittest
import zlib

from harness import HANG, EventClient, Server, Simulator, sales_of, queue_sales, tmpdir, wait_for


def journal_line(kind, fields):
    """A journal line as the client writes it (tools/capture/journal.h)."""
    def esc(v):
        out = ""
        for b in str(v).encode():
            out += chr(b) if 0x21 <= b <= 0x7E and b != 0x25 else "%%%02X" % b
        return out
    text = kind + "".join(" %s=%s" % (k, esc(v)) for k, v in fields)
    return "%s *%08x\n" % (text, zlib.crc32(text.encode()) & 0xFFFFFFFF)


def write_journal(path, n):
    t = 1734950000000000
    with open(path, "w") as f:
        f.write(journal_line("start", [("t", t), ("link", "tcp:127.0.0.1:1771"), ("layout", "std")]))
        for seq in range(1, n + 1):
            f.write(journal_line("sale", [
                ("seq", seq), ("t", t + seq), ("link", "tcp:127.0.0.1:1771"), ("layout", "std"),
                ("nozzle", "0%d" % (1 + seq % 4)), ("volume", "%d.00" % (10 + seq % 50)), ("price", "4.001"),
                ("amount", "40.01"), ("date", "05/01"), ("time", "08:12"), ("duration", "00:03:55"),
                ("number", seq), ("status", "00"), ("checksum", "ok"), ("continuity", "first"),
                ("reply", "(%048d)" % seq)]))
            f.write(journal_line("ack", [("seq", seq), ("t", t + seq + 1), ("how", "sent")]))


class ControllerFaults(unittest.TestCase):
    def test_a_silent_controller_gives_504_and_the_link_stays(self):
        sim = Simulator()
        server = Server(sim.tcp_port, "--nozzles", "1-2")
        try:
            server.wait_link(True)
            sim.control("silent on")
            status, body = server.post("/api/v1/nozzles/01/authorize", {})
            self.assertEqual((status, body["error"]), (504, "no answer"), body)
            status, body = server.get("/api/v1/nozzles/01/totals")
            self.assertEqual(status, 504, body)
            wait_for("a failed poll", lambda: server.get("/api/v1/health")[1]["poller"]["failed"] > 0)
            h = server.get("/api/v1/health")[1]
            self.assertTrue(h["link"]["up"])
            self.assertNotEqual(h["poller"]["last_error"], "")
            # The forecourt is still answered from memory meanwhile.
            status, f = server.get("/api/v1/forecourt")
            self.assertEqual((status, len(f["nozzles"])), (200, 2))
            sim.control("silent off", "clear")
            status, body = server.post("/api/v1/nozzles/01/authorize", {})
            self.assertEqual(status, 200, body)
            self.assertIn("(&M01A15)", sim.frames())
        finally:
            server.stop()
            sim.stop()

    def test_a_command_that_waited_too_long_is_answered_and_never_sent(self):
        sim = Simulator()
        server = Server(sim.tcp_port, "--nozzles", "1-4", "--queue-wait", "1")
        try:
            server.wait_link(True)
            sim.control("silent on", "clear")
            answers = {}

            def command(code):
                answers[code] = server.post("/api/v1/nozzles/%s/authorize" % code, {})

            threads = [threading.Thread(target=command, args=(c,)) for c in ["01", "02", "03", "04"]]
            for t in threads:
                t.start()
            for t in threads:
                t.join(HANG)
            errors = {c: b["error"] for c, (s, b) in answers.items()}
            self.assertTrue(set(errors.values()) <= {"no answer", "not sent"}, answers)
            not_sent = [c for c, e in errors.items() if e == "not sent"]
            self.assertTrue(not_sent, answers)
            for c in not_sent:
                self.assertEqual(answers[c][0], 504)
            sim.control("silent off")
            # Later exchanges go through; the commands answered "not sent" never do.
            wait_for("polls again", lambda: server.get("/api/v1/health")[1]["poller"]["last_error"] == "")
            frames = sim.frames()
            for c in not_sent:
                self.assertFalse([f for f in frames if f.startswith("(&M%sA" % c)], (c, frames))
            for c, e in errors.items():
                if e == "no answer":
                    self.assertTrue([f for f in frames if f.startswith("(&M%sA" % c)], (c, frames))
            self.assertEqual(server.get("/api/v1/health")[1]["queue"]["expired"], len(not_sent))
        finally:
            server.stop()
            sim.stop()

    def test_a_controller_gone_gives_503_then_the_link_comes_back(self):
        sim = Simulator()
        port = sim.tcp_port
        server = Server(port, "--nozzles", "1-2")
        try:
            server.wait_link(True)
            events = EventClient(server.port)
            events.next_event()
            sim.stop()
            server.wait_link(False)
            status, body = server.post("/api/v1/nozzles/01/authorize", {})
            self.assertEqual((status, body["error"]), (503, "link down"), body)
            got = events.events_until(lambda e: e[0] == "link" and not e[2]["up"])
            self.assertFalse(got[-1][2]["up"])
            # The forecourt's snapshot says so as soon as the event did (its
            # reason and time may already name a failed attempt to open again).
            self.assertEqual(steady(server.get("/api/v1/forecourt")[1]["link"]), steady(got[-1][2]))
            # Gone for a while: attempts fail, each after a longer wait.
            wait_for("two failed attempts", lambda: server.get("/api/v1/health")[1]["open_failures"] >= 2)
            # The controller back on its port: reconnected after the back-off.
            sim = Simulator(tcp=port)
            server.wait_link(True)
            got = events.events_until(lambda e: e[0] == "link" and e[2]["up"])
            self.assertEqual(got[-1][2]["reconnects"], 1)
            self.assertEqual(steady(server.get("/api/v1/forecourt")[1]["link"]), steady(got[-1][2]))
            self.assertRegex(server.output(), r"link tcp:127\.0\.0\.1:%d down" % port)
            self.assertRegex(server.output(), r"cannot open; next attempt in 1 s")
            self.assertRegex(server.output(), r"cannot open; next attempt in 2 s")
            self.assertRegex(server.output(), r"link tcp:127\.0\.0\.1:%d up: reconnected" % port)
            status, body = server.post("/api/v1/nozzles/01/authorize", {})
            self.assertEqual(status, 200, body)
            events.close()
        finally:
            server.stop()
            if sim:
                sim.stop()


def steady(link):
    """What a link event and the snapshot after it must agree on, whatever
    the link watch did in between: which link, whether it is up, how often
    it came back."""
    return {k: link[k] for k in ("link", "up", "reconnects")}


class ManyClients(unittest.TestCase):
    SALES = 600
    CLIENTS = 50

    def test_fifty_clients_resume_from_a_long_journal_and_one_that_stops_reading_is_dropped(self):
        d, clean = tmpdir("vn-many-")
        journal = os.path.join(d, "sales.journal")
        write_journal(journal, self.SALES)
        sim = Simulator()
        server = Server(sim.tcp_port, "--nozzles", "1-4", "--deadline", "2", journal=journal)
        try:
            server.wait_link(True)
            # The one that does not read: a small receive buffer, never read.
            stalled = EventClient(server.port, last_event_id="0", rcvbuf=4096)
            clients = [EventClient(server.port, last_event_id="0") for _ in range(self.CLIENTS)]
            results = [None] * self.CLIENTS
            errors = []

            def drain(i):
                try:
                    got = clients[i].events_until(lambda e: e[0] == "sale" and e[2]["seq"] == self.SALES + 1)
                    results[i] = [e[2]["seq"] for e in got if e[0] == "sale"]
                except Exception as e:  # reported below
                    errors.append(repr(e))

            threads = [threading.Thread(target=drain, args=(i,)) for i in range(self.CLIENTS)]
            for t in threads:
                t.start()
            # One live sale on top of the replay.
            queue_sales(sim, 1)
            for t in threads:
                t.join(HANG)
            self.assertEqual(errors, [])
            for r in results:
                self.assertEqual(r, list(range(1, self.SALES + 2)))
            wait_for("the stalled client dropped", lambda: "dropped event client" in server.output())
            self.assertRegex(server.output(), r"dropped event client 127\.0\.0\.1:\d+: .*does not read")
            h = server.get("/api/v1/health")[1]
            self.assertEqual(h["events"]["clients"], self.CLIENTS)
            for c in clients:
                c.close()
            stalled.close()
            wait_for("the clients gone", lambda: server.get("/api/v1/health")[1]["events"]["clients"] == 0)
        finally:
            server.stop()
            sim.stop()
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
