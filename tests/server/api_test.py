"""The API natively against the simulator over TCP, with a real HTTP
client: every endpoint's success and error cases, what went over the link
(the simulator's frame log), sales seen by two clients with their own
cursors, an event client that comes back with Last-Event-ID, and a
command's latency while polling and capture run (printed, not judged).
Every response is checked against the API's description
(docs/openapi.json), and every operation it describes is answered 2xx at
least once."""
import json
import statistics
import sys
import time
import unittest

import openapi
from harness import EventClient, Server, Simulator, queue_sales, sales_of, wait_for

sim = server = checker = None


def checksum(body):
    return "%02X" % (sum(body.encode()) % 256)


def frame(body):
    """The frame of a command with its checksum: frame("&M01A") is (&M01A15)."""
    return "(" + body + checksum(body) + ")"


def setUpModule():
    global sim, server, checker
    sim = Simulator()
    server = Server(sim.tcp_port, "--nozzles", "1-4", "--poll", "1")
    server.wait_link(True)
    # From here on, so that a response the description refuses fails a
    # test (and tearDownModule still stops the processes).
    checker = openapi.Checker()
    server.response_check = checker.check


def tearDownModule():
    server.stop()
    sim.stop()
    # The event stream is read by EventClient, a raw socket: not counted.
    left = checker.unexercised(skip={("GET", "/api/v1/events")})
    assert not left, "operations of docs/openapi.json that this test never answered 2xx: %s" % left


class Reading(unittest.TestCase):
    def test_health_names_the_link_journal_poller_and_capture(self):
        status, h = server.get("/api/v1/health")
        self.assertEqual(status, 200)
        self.assertEqual(h["status"], "ok")
        self.assertEqual(h["link"]["link"], "tcp:127.0.0.1:%d" % sim.tcp_port)
        self.assertTrue(h["link"]["up"])
        self.assertTrue(h["capture"]["running"])
        self.assertEqual(h["journal"]["path"], server.journal)
        self.assertEqual(h["poller"]["interval_seconds"], 1)
        wait_for("a poll", lambda: server.get("/api/v1/health")[1]["poller"]["polls"] > 0)
        self.assertIsNotNone(server.get("/api/v1/health")[1]["last_exchange"]["at"])

    def test_forecourt_has_every_nozzle_with_its_state_display_and_price(self):
        sim.control("nozzle 1 state=L", "nozzle 2 state=B", "nozzle 3 state=A display=1525", "nozzle 4 price=6499")
        try:
            def seen():
                n = {x["code"]: x for x in server.get("/api/v1/forecourt")[1]["nozzles"]}
                return n if n["02"]["letter"] == "B" and n["03"]["display"] == "15.25" else None

            n = wait_for("the states polled", seen)
            self.assertEqual(sorted(n), ["01", "02", "03", "04"])
            self.assertEqual((n["02"]["state"], n["03"]["state"], n["03"]["letter"]), ("blocked", "fuelling", "A"))
            self.assertEqual(n["01"]["state"], "free")
            self.assertTrue(n["01"]["read_at"].endswith("Z"))
            # Prices are read once per poll until every nozzle has one.
            wait_for("every price", lambda: all(
                x["price"] for x in server.get("/api/v1/forecourt")[1]["nozzles"]))
            status, price = server.get("/api/v1/nozzles/04/price")
            self.assertEqual((status, price["price"], price["price_digits"]), (200, "6.499", "6499"))
        finally:
            sim.control("nozzle 2 state=L", "nozzle 3 state=L display=0", "nozzle 4 price=4004")

    def test_totals_of_a_nozzle(self):
        sim.control("nozzle 2 volume=123456 amount=7654321")
        status, t = server.get("/api/v1/nozzles/02/totals")
        self.assertEqual(status, 200, t)
        self.assertEqual(t, {"nozzle": "02", "volume": "1234.56", "amount": "76543.21"})
        sim.control("nozzle 2 volume=1234567890")
        status, t = server.get("/api/v1/nozzles/02/totals")
        self.assertEqual((status, t["volume"]), (200, "12345678.90"), t)


class Commands(unittest.TestCase):
    def setUp(self):
        sim.control("refuse off", "clear")

    def test_nozzle_commands_send_their_frame(self):
        for what, mode in [("authorize", "A"), ("block", "B"), ("free", "L"), ("stop", "S")]:
            with self.subTest(what):
                sim.control("clear")
                status, body = server.post("/api/v1/nozzles/01/" + what, {})
                self.assertEqual(status, 200, body)
                self.assertTrue(body["ok"])
                self.assertIn(frame("&M01" + mode), sim.frames())

    def test_refusals_and_silence_answer_as_the_error_table_says_and_the_frames_stay(self):
        """Each command a refusal can answer: the four letters the library
        names are 409 with the letter and its code; any other letter is 409
        "?" with the letter in the detail (the controller did not take the
        command: not a 504 that might have been done); silence is 504. The
        frame on the wire is the named export's, sent once."""
        routes = [
            ("authorize", {}, "mode", 2, frame("&M02A")),
            ("price", {"price": "5.799", "decimals": 3}, "price", 2, frame("&U02005799")),
            ("preset", {"value": "12.5"}, "preset", 3, frame("&P030012,5")),
        ]
        answers = [("b", 409, "b", 2), ("m", 409, "m", 3), ("t", 409, "t", 4), ("r", 409, "r", 5),
                   ("x", 409, "?", 0), ("B", 409, "?", 0), (None, 504, None, None)]
        try:
            for route, body, kind, pos, sent in routes:
                for letter, status, refusal, code in answers:
                    with self.subTest(route=route, letter=letter):
                        sim.control("refuse off", "clear",
                                    "silent on" if letter is None else "refuse %s %s %d" % (kind, letter, pos))
                        s, answer = server.post("/api/v1/nozzles/0%d/%s" % (pos, route), body)
                        sim.control("silent off")
                        self.assertEqual(s, status, answer)
                        if letter is None:
                            self.assertEqual(answer["error"], "no answer", answer)
                        else:
                            self.assertEqual((answer["error"], answer["refusal"], answer["code"]),
                                             ("refused", refusal, code), answer)
                            self.assertIn('with "%s"' % letter, answer["detail"])
                        self.assertEqual([f for f in sim.frames() if f[:3] in ("(&M", "(&U", "(&P")], [sent])
        finally:
            sim.control("silent off", "refuse off", "clear")

    def test_an_authorisation_is_cancelled_by_its_id(self):
        status, a = server.post("/api/v1/nozzles/03/authorize", {})
        self.assertEqual(status, 200, a)
        sim.control("clear")
        status, _, data = server.request("DELETE", "/api/v1/authorizations/%d" % a["authorization"])
        body = json.loads(data)
        self.assertEqual((status, body["sent"], body["authorization"]), (200, "BloqueiaBico", a["authorization"]))
        self.assertIn(frame("&M03B"), sim.frames())
        status, _, data = server.request("DELETE", "/api/v1/authorizations/%d" % a["authorization"])
        self.assertEqual((status, json.loads(data)["error"]), (409, "authorization ended"))
        status, got = server.get("/api/v1/authorizations/%d" % a["authorization"])
        self.assertEqual((status, got["state"], got["end"], got["sent"]), (200, "ended", "cancelled", "BloqueiaBico"))
        for path, status in [("/api/v1/authorizations/999999", 404), ("/api/v1/authorizations/0", 400),
                             ("/api/v1/authorizations/-1", 400)]:
            with self.subTest(path):
                self.assertEqual(server.get(path)[0], status)

    def test_price_change_sends_the_digits_and_reads_them_back(self):
        try:
            sim.control("clear")
            status, body = server.post("/api/v1/nozzles/01/price", {"price": "5.799", "decimals": 3})
            self.assertEqual(status, 200, body)
            # Answered once AlteraPreco is acknowledged; the read-back follows
            # as a job of its own and updates the forecourt.
            self.assertEqual((body["ok"], body["export"]), (True, "AlteraPreco"), body)
            self.assertNotIn("price", body)
            wait_for("the read-back in the forecourt", lambda: (
                lambda n: (n["price"], n["price_digits"]) == ("5.799", "5799"))(
                    server.get("/api/v1/forecourt")[1]["nozzles"][0]))
            frames = sim.frames()
            self.assertLess(frames.index(frame("&U01005799")), frames.index(frame("&T01U")), frames)
            status, body = server.post("/api/v1/nozzles/01/price", {"price": "4.5", "decimals": 2})
            self.assertEqual(status, 200, body)
            self.assertIn(frame("&U01000450"), sim.frames())
        finally:
            server.post("/api/v1/nozzles/01/price", {"price": "4.001"})

    def test_price_refused(self):
        sim.control("refuse price t 1")
        status, body = server.post("/api/v1/nozzles/01/price", {"price": "5.799"})
        self.assertEqual((status, body["refusal"]), (409, "t"), body)

    def test_bad_price_and_preset_bodies_are_400_and_send_nothing(self):
        cases = [
            ("price", {"price": "12.5", "decimals": 3}, "price would not be sent"),
            ("price", {"price": "5.7999", "decimals": 3}, "price would not be sent"),
            ("price", {"price": "1.5", "decimals": 4}, "bad decimals"),
            ("price", {"price": 5.799}, "bad price"),
            ("price", {"price": "5,799"}, "bad price"),
            ("price", {"price": "-1"}, "bad price"),
            ("price", {"price": "5.799", "colour": "red"}, "unknown field"),
            ("price", {}, "bad price"),
            ("preset", {"value": "1234567"}, "preset would not be sent"),
            ("preset", {"value": "123.456"}, "preset would not be sent"),
            ("preset", {"value": "0"}, "bad value"),
            ("preset", {"value": 50}, "bad value"),
            ("authorize", {"now": True}, "unknown field"),
            ("authorize", [], "body is not a JSON object"),
            ("authorize", "{not json", "body is not a JSON object"),
        ]
        for what, body, error in cases:
            with self.subTest(what=what, body=body):
                raw = body if isinstance(body, str) else json.dumps(body)
                status, _, data = server.request("POST", "/api/v1/nozzles/01/" + what, body=raw,
                                                 headers={"Content-Type": "application/json"})
                self.assertEqual(status, 400, data)
                self.assertEqual(json.loads(data)["error"], error)
        self.assertEqual([f for f in sim.frames() if f[:3] in ("(&U", "(&P", "(&M")], [])

    def test_preset_sends_its_six_characters(self):
        for value, chars in [("50", "000050"), ("12.5", "0012,5"), ("7.50", "0007,5")]:
            with self.subTest(value):
                sim.control("clear")
                status, body = server.post("/api/v1/nozzles/03/preset", {"value": value})
                self.assertEqual(status, 200, body)
                self.assertIn(frame("&P03" + chars), sim.frames())

    def test_nozzle_codes(self):
        for code, status, error in [("ZZ", 400, "bad nozzle code"), ("1", 400, "bad nozzle code"),
                                    ("31", 400, "bad nozzle code"), ("05", 404, "no such nozzle"),
                                    ("0a", 404, "no such nozzle")]:
            with self.subTest(code):
                s, body = server.post("/api/v1/nozzles/%s/authorize" % code, {})
                self.assertEqual((s, body["error"]), (status, error))
        s, body = server.post("/api/v1/nozzles/04/authorize", {})
        self.assertEqual(s, 200, body)

    def test_call_runs_an_export_of_the_clients_table(self):
        status, body = server.post("/api/v1/call/Ver", {"args": []})
        self.assertEqual(status, 200, body)
        self.assertEqual(body["export"], "Ver")
        self.assertEqual(body["args"][0]["type"], "VersionRecord")
        sim.control("clear")
        status, body = server.post("/api/v1/call/AutorizaAbast", {"args": ["02"]})
        self.assertEqual((status, body["result"]), (200, 1), body)
        self.assertIn(frame("&M02A"), sim.frames())
        status, body = server.post("/api/v1/call/LePPL2", {"args": [3]})
        self.assertEqual((status, body["result"]), (200, 4003.0), body)

    def test_call_errors(self):
        cases = [
            ("NoSuchExport", {"args": []}, 404, "unknown export"),
            ("Incrementa", {"args": []}, 403, "export not served"),
            ("LeAbFix", {"args": []}, 403, "export not served"),
            ("VB_NextSale", {"args": []}, 403, "export not served"),
            ("LeAbastecimento", {"args": []}, 403, "export not served"),
            ("FechaSocket", {"args": []}, 403, "export not served"),
            ("TxRxSerial", {"args": ["(&I)", "1000"]}, 403, "export not served"),
            ("AutorizaAbast", {"args": []}, 400, "bad arguments"),
            ("AutorizaAbast", {"args": [{"x": 1}]}, 400, "bad args"),
            ("AutorizaAbast", {"argv": ["01"]}, 400, "unknown field"),
        ]
        sim.control("clear")
        for name, body, status, error in cases:
            with self.subTest(name=name, body=body):
                s, b = server.post("/api/v1/call/" + name, body)
                self.assertEqual((s, b["error"]), (status, error), b)
        self.assertNotIn("(&I)", sim.frames())
        s, b = server.get("/api/v1/call/Ver")
        self.assertEqual(s, 405)


class Routes(unittest.TestCase):
    def test_unknown_routes_and_methods(self):
        cases = [
            ("GET", "/api/v1/nothing", 404), ("GET", "/api/v2/health", 404), ("GET", "/api/health", 404),
            ("GET", "/api/v1/nozzles/01/pump", 404), ("GET", "/api/v1/nozzles/01", 404),
            ("GET", "/api/v1/nozzles/01/authorize", 405), ("POST", "/api/v1/health", 405),
            ("DELETE", "/api/v1/sales", 405), ("PUT", "/api/v1/nozzles/01/price", 405),
            ("GET", "/nothing.html", 404), ("GET", "/api/v1/health?x=1", 400),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                body = "{}" if method in ("POST", "PUT") else None
                s, h, data = server.request(method, path, body=body, headers={"Content-Type": "application/json"})
                self.assertEqual(s, status, data)
                self.assertEqual(h["content-type"], "application/json")
                self.assertIn("error", json.loads(data))

    def test_the_page_is_served_from_the_program(self):
        for path, kind, needle in [("/", "text/html", b"<title>Forecourt"), ("/index.html", "text/html", b"app.js"),
                                   ("/app.js", "text/javascript", b"/api/v1"), ("/style.css", "text/css", b".tile")]:
            with self.subTest(path):
                s, h, data = server.request("GET", path)
                self.assertEqual(s, 200)
                self.assertTrue(h["content-type"].startswith(kind))
                self.assertIn(needle, data)
                self.assertIn("default-src 'self'", h["content-security-policy"])
                self.assertEqual(h["x-frame-options"], "DENY")


class Sales(unittest.TestCase):
    def test_sales_stored_and_read_by_two_clients_with_their_own_cursors(self):
        start = sales_of(server)["next_after"]
        replies = queue_sales(sim, 3)
        wait_for("three sales stored", lambda: len(sales_of(server, start)["sales"]) == 3)
        # Client A: two at a time.
        a1 = sales_of(server, start, 2)
        self.assertEqual([s["seq"] for s in a1["sales"]], [start + 1, start + 2])
        self.assertTrue(a1["more"])
        # Client B reads them all at once; A's cursor is A's alone.
        b = sales_of(server, start, 10)
        self.assertEqual([s["seq"] for s in b["sales"]], [start + 1, start + 2, start + 3])
        self.assertFalse(b["more"])
        a2 = sales_of(server, a1["next_after"], 2)
        self.assertEqual([s["seq"] for s in a2["sales"]], [start + 3])
        self.assertFalse(a2["more"])
        self.assertEqual([s["reply"] for s in b["sales"]], replies)
        # Acknowledged once each, after being stored.
        wait_for("the acknowledgements", lambda: all(
            s["acknowledged"] == "sent" for s in sales_of(server, start)["sales"]))
        listing = sim.control("sales")
        self.assertIn("acks plain=", " ".join(listing))
        self.assertEqual([l for l in listing if l.startswith("sale ")], [])
        # Exact decimal texts, as in the journal's export.
        _, _, raw = server.request("GET", "/api/v1/sales?after=%d&limit=1" % start)
        self.assertRegex(raw.decode(), r'"volume":\d+\.\d\d[,}]')
        self.assertRegex(json.loads(raw)["sales"][0]["text"]["volume"], r"^\d+\.\d\d$")

    def test_bad_sales_queries(self):
        for q in ["after=-1", "after=x", "limit=0", "limit=1001", "limit=", "colour=red", "after=1&after=2",
                  "after=%31"]:
            with self.subTest(q):
                s, body = server.get("/api/v1/sales?" + q)
                self.assertEqual(s, 400, body)


class SaleStates(unittest.TestCase):
    # Each route of the states once through (states_test.py has their rules).
    def test_a_sale_locked_unlocked_locked_and_cleared_by_one_register_and_the_audit(self):
        start = sales_of(server)["next_after"]
        queue_sales(sim, 1)
        wait_for("a sale stored", lambda: sales_of(server, start)["sales"])
        seq = start + 1
        reg = {"X-Register": "till-1"}
        # Without a token, the register is the header's alone.
        self.assertEqual(server.get("/api/v1/register", headers=reg), (200, {"register": "till-1", "by": "header"}))
        self.assertEqual(server.get("/api/v1/register"), (200, {"register": None, "by": None}))
        self.assertEqual(server.get("/api/v1/sales/%d" % seq)[1]["state"], "payable")
        for path, body, state in [("lock", {"seconds": 60}, "locked"), ("unlock", {}, "payable"),
                                  ("lock", {}, "locked"), ("clear", {"payment": "REF-1"}, "cleared")]:
            with self.subTest(path):
                status, sale = server.post("/api/v1/sales/%d/%s" % (seq, path), body, headers=reg)
                self.assertEqual((status, sale["state"]), (200, state), sale)
        status, audit = server.get("/api/v1/audit?limit=1000")
        self.assertEqual(status, 200)
        self.assertEqual([(e["action"], e["register"]) for e in audit["entries"] if e["seq"] == seq],
                         [("lock", "till-1"), ("unlock", "till-1"), ("lock", "till-1"), ("clear", "till-1")])
        self.assertEqual(server.get("/api/v1/audit?after=x")[0], 400)


class Events(unittest.TestCase):
    def test_a_client_that_comes_back_with_last_event_id_misses_no_sale(self):
        c = EventClient(server.port)
        kind, eid, snap = c.next_event()
        self.assertEqual(c.status, 200)
        self.assertEqual(kind, "forecourt")
        self.assertEqual(len(snap["nozzles"]), 4)
        first = sales_of(server)["next_after"] + 1
        queue_sales(sim, 1)
        got = c.events_until(lambda e: e[0] == "sale")
        self.assertEqual(got[-1][2]["seq"], first)
        self.assertTrue(got[-1][1].startswith("%d." % first))
        last_id = c.last_id
        c.close()
        # Gone for two sales.
        queue_sales(sim, 2)
        wait_for("two more sales", lambda: sales_of(server, first)["sales"].__len__() == 2)
        c = EventClient(server.port, last_event_id=last_id)
        got = c.events_until(lambda e: e[0] == "forecourt")
        sales = [e[2]["seq"] for e in got if e[0] == "sale"]
        self.assertEqual(sales, [first + 1, first + 2])
        # Then live, without a gap or a repeat.
        queue_sales(sim, 1)
        got = c.events_until(lambda e: e[0] == "sale")
        self.assertEqual([e[2]["seq"] for e in got if e[0] == "sale"], [first + 3])
        c.close()

    def test_nozzle_events(self):
        c = EventClient(server.port)
        c.next_event()
        sim.control("nozzle 4 state=A display=0")
        got = c.events_until(lambda e: e[0] == "nozzle" and e[2]["code"] == "04" and e[2]["letter"] == "A")
        sim.control("nozzle 4 display=1234")
        got = c.events_until(lambda e: e[0] == "nozzle" and e[2]["code"] == "04" and e[2]["display"] == "12.34")
        sim.control("nozzle 4 state=L display=0")
        c.events_until(lambda e: e[0] == "nozzle" and e[2]["code"] == "04" and e[2]["letter"] == "L")
        c.close()

    def test_bad_last_event_id(self):
        s, _, _ = server.request("GET", "/api/v1/events", headers={"Last-Event-ID": "abc"})
        self.assertEqual(s, 400)


class Latency(unittest.TestCase):
    def test_command_latency_while_polling_and_capture_run(self):
        start = sales_of(server)["next_after"]
        queue_sales(sim, 6)
        times = []
        for i in range(20):
            t0 = time.monotonic()
            status, body = server.post("/api/v1/nozzles/01/authorize", {})
            times.append((time.monotonic() - t0) * 1000)
            self.assertEqual(status, 200, body)
        wait_for("the sales", lambda: len(sales_of(server, start)["sales"]) == 6)
        print("command latency (authorise, HTTP to acknowledgement) while polling every 1 s and capturing 6 sales:"
              " median %.0f ms, max %.0f ms, min %.0f ms over %d commands"
              % (statistics.median(times), max(times), min(times), len(times)), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
