"""Authorisations held by a register, natively against the simulator over
TCP: two registers (X-Register) on one server; one authorises nozzle 01
with an amount limit and the other's authorisation and cancel of it are 409
naming the holder and the id until the fuelling's sale is stored; that sale
carries the id and the register in /sales, /sales/{seq}, the sale event and
the client's export; a restart keeps the sale's authorisation, the open
authorisation and the ids unique; DELETE while the nozzle fuels sends
ParaBomba (in the simulator's frame log), otherwise BloqueiaBico, and the
sale of a stopped fuelling still names its authorisation; DELETE of an
unknown, ended or other register's id is 404 or 409; a server killed
between an authorisation's journal line and the controller's answer never
gives that id again. Every response is checked against docs/openapi.json."""
import json
import os
import signal
import socket
import subprocess
import threading
import unittest

import openapi
from harness import EventClient, Server, Simulator, sales_of, tmpdir, wait_for
from kill_test import parse_journal


def frame(body):
    return "(" + body + "%02X" % (sum(body.encode()) % 256) + ")"


class Authorizations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir, cls.clean = tmpdir("vn-auth-")
        cls.sim = Simulator()
        cls.sim.control("flow 01 30", "flow 02 30")
        cls.checker = openapi.Checker()
        cls.server = cls.start()

    @classmethod
    def start(cls):
        s = Server(cls.sim.tcp_port, "--nozzles", "1-2", "--preset-unit", "amount",
                   journal=os.path.join(cls.dir, "sales.journal"), workdir=cls.dir)
        s.response_check = cls.checker.check
        s.wait_link(True)
        return s

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()
        cls.clean()

    def authorize(self, name, code="01", body=None):
        return self.server.post("/api/v1/nozzles/%s/authorize" % code, body if body is not None else {},
                                headers={"X-Register": name})

    def cancel(self, name, id):
        status, _, data = self.server.request("DELETE", "/api/v1/authorizations/%s" % id,
                                              headers={"X-Register": name})
        return status, json.loads(data)

    def holder(self, code):
        return [n for n in self.server.get("/api/v1/forecourt")[1]["nozzles"] if n["code"] == code][0]["authorization"]

    def letter(self, code):
        n = [n for n in self.server.get("/api/v1/forecourt")[1]["nozzles"] if n["code"] == code][0]
        return n["letter"]

    def fuel(self, code, stop=None):
        """Lifts the nozzle, waits until the server sees it fuelling; then
        stop() (if given) and hangs up. Returns the sale stored."""
        after = sales_of(self.server)["next_after"]
        self.sim.control("lift " + code)
        wait_for("nozzle %s fuelling" % code, lambda: self.letter(code) == "A")
        answer = stop() if stop else None
        self.sim.control("hang " + code)
        sales = wait_for("the sale", lambda: sales_of(self.server, after)["sales"])
        self.assertEqual(len(sales), 1, sales)
        return sales[0], answer

    def test_1_one_register_holds_the_nozzle_until_its_sale_which_names_it(self):
        s = self.server
        events = EventClient(s.port, last_event_id=str(sales_of(s)["next_after"]))
        self.sim.control("clear")
        status, a = self.authorize("till-1", body={"limit": {"amount": "50.00"}})
        self.assertEqual(status, 200, a)
        self.assertEqual((a["register"], a["limit"]), ("till-1", {"amount": "50.00"}))
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")],
                         [frame("&P01000050"), frame("&M01A")])
        id1 = a["authorization"]
        # The forecourt says who holds the nozzle.
        self.assertEqual(self.holder("01"), {"id": id1, "register": "till-1", "state": "open"})

        # The other register: 409 naming the holder and the id; nothing sent.
        self.sim.control("clear")
        for attempt in (lambda: self.authorize("till-2"), lambda: self.authorize("till-2", body={"limit": {"amount": 9}})):
            status, body = attempt()
            self.assertEqual((status, body["error"], body["holder"], body["authorization"]),
                             (409, "held by another register", "till-1", id1), body)
        status, body = self.cancel("till-2", id1)
        self.assertEqual((status, body["error"], body["holder"]), (409, "held by another register", "till-1"), body)
        # Nor may it free the nozzle, which would pour on till-1's account.
        status, body = s.post("/api/v1/nozzles/01/free", {}, headers={"X-Register": "till-2"})
        self.assertEqual((status, body["holder"], body["authorization"]), (409, "till-1", id1), body)
        # Nor change its limit, nor go round the hold through call: every
        # flavour that would authorise, free or preset the held nozzle.
        for path, req in [("/api/v1/call/AutorizaAbast", {"args": ["01"]}),
                          ("/api/v1/call/VB_AutPump", {"args": ["01"]}),
                          ("/api/v1/call/SetAutoLibera", {"args": ["01"]}),
                          ("/api/v1/call/VB_SetState", {"args": ["01", "L"]}),
                          ("/api/v1/call/SetPreset", {"args": ["01001000"]}),
                          ("/api/v1/call/Preset", {"args": ["01", 9]})]:
            status, body = s.post(path, req, headers={"X-Register": "till-2"})
            self.assertEqual((status, body.get("holder"), body.get("authorization")), (409, "till-1", id1),
                             (path, body))
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")], [])
        # A block or a stop is anyone's, through call too; the holder's own
        # call goes.
        for name, path, args in [("till-2", "/api/v1/call/VB_SetState", ["01", "B"]),
                                 ("till-1", "/api/v1/call/SetPreset", ["01000050"]),
                                 ("till-1", "/api/v1/call/AutorizaAbast", ["01"])]:
            status, body = s.post(path, {"args": args}, headers={"X-Register": name})
            self.assertEqual(status, 200, (path, body))
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")],
                         [frame("&M01B"), frame("&P01000050"), frame("&M01A")])
        self.sim.control("clear")

        # The fuelling ends in a sale that carries the id and the register.
        sale, _ = self.fuel("01")
        self.assertEqual((sale["nozzle"], sale["authorization"], sale["register"]), ("01", id1, "till-1"), sale)
        self.assertEqual(s.get("/api/v1/sales/%d" % sale["seq"])[1]["authorization"], id1)
        self.assertIsNone(self.holder("01"))
        got = events.events_until(lambda e: e[0] == "sale" and e[2]["seq"] == sale["seq"])
        self.assertEqual((got[-1][2]["authorization"], got[-1][2]["register"]), (id1, "till-1"))
        events.close()

        # Ended: the other register may authorise now; the ended id is 409.
        status, b = self.authorize("till-2")
        self.assertEqual(status, 200, b)
        self.assertGreater(b["authorization"], id1)
        status, body = self.cancel("till-1", id1)
        self.assertEqual((status, body["error"], body["end"], body["sale"]),
                         (409, "authorization ended", "sale", sale["seq"]), body)
        status, body = self.cancel("till-1", 999999)
        self.assertEqual((status, body["error"]), (404, "no such authorization"), body)
        self.assertEqual(self.cancel("till-1", "x7")[0], 400)

        # The client's export reads the same from the journal.
        cli = os.environ.get("VN_CLI")
        if cli:
            out = subprocess.run([cli, "capture", "--export", "json", s.journal], capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            exported = {x["seq"]: x for x in map(json.loads, out.stdout.splitlines())}
            self.assertEqual((exported[sale["seq"]]["authorization"], exported[sale["seq"]]["register"]),
                             (id1, "till-1"))
        Authorizations.state = (id1, b["authorization"], sale["seq"])

    def test_2_a_restart_keeps_the_sales_authorisation_the_open_one_and_the_ids_unique(self):
        id1, id2, seq = self.state
        self.server.stop()
        type(self).server = self.start()
        s = self.server
        sale = s.get("/api/v1/sales/%d" % seq)[1]
        self.assertEqual((sale["authorization"], sale["register"]), (id1, "till-1"))
        # till-2's authorisation is still open (the forecourt says so): till-1 is refused.
        self.assertEqual(self.holder("01"), {"id": id2, "register": "till-2", "state": "open"})
        status, body = self.authorize("till-1")
        self.assertEqual((status, body["holder"], body["authorization"]), (409, "till-2", id2), body)
        # Re-authorising replaces one's own, with a new id never given before.
        status, c = self.authorize("till-2", body={"limit": {"amount": "20,5"}})
        self.assertEqual(status, 200, c)
        self.assertGreater(c["authorization"], id2)
        status, body = self.cancel("till-2", id2)
        self.assertEqual((status, body["end"]), (409, "replaced"), body)
        # The audit still says who authorised what: kept in the journal.
        kept = [(e["register"], e["action"], e["detail"]) for e in s.get("/api/v1/audit?limit=1000")[1]["entries"]
                if e["kept"] == "journal"]
        self.assertIn(("till-1", "authorization", "authorization %d nozzle 01 limit amount:50.00" % id1), kept)
        self.assertIn(("till-2", "authorization", "authorization %d nozzle 01" % id2), kept)
        Authorizations.state = (c["authorization"],)

    def test_3_a_cancel_while_fuelling_sends_the_stop_and_its_sale_still_names_it(self):
        (id3,) = self.state
        self.sim.control("clear")

        def stop():
            status, body = self.cancel("till-1", id3)
            self.assertEqual((status, body["holder"]), (409, "till-2"), body)  # not the holder's
            answer = self.cancel("till-2", id3)
            self.assertEqual(self.holder("01"), {"id": id3, "register": "till-2", "state": "due"})
            return answer

        sale, (status, body) = self.fuel("01", stop)
        self.assertEqual(status, 200, body)
        self.assertEqual((body["sent"], body["export"], body["sale"], body["nozzle_state"]),
                         ("ParaBomba", "ParaBomba", "due", "A"), body)
        self.assertIsNone(self.holder("01"))  # its sale came at the hang-up
        self.assertIn(frame("&M01S"), self.sim.frames())
        self.assertNotIn(frame("&M01B"), self.sim.frames())
        self.assertEqual((sale["authorization"], sale["register"]), (id3, "till-2"), sale)
        got = self.server.get("/api/v1/authorizations/%d" % id3)[1]
        self.assertEqual((got["state"], got["end"], got["sale"], got["cancelled_by"], got["sent"]),
                         ("ended", "sale", sale["seq"], "till-2", "ParaBomba"), got)
        status, body = self.cancel("till-2", id3)
        self.assertEqual((status, body["end"], body["sale"]), (409, "sale", sale["seq"]), body)

    def test_4_a_cancel_before_the_lift_blocks_the_nozzle(self):
        status, a = self.authorize("till-1", code="02")
        self.assertEqual(status, 200, a)
        self.sim.control("clear")
        status, body = self.cancel("till-1", a["authorization"])
        self.assertEqual((status, body["sent"], body["sale"]), (200, "BloqueiaBico", "none"), body)
        self.assertEqual([f for f in self.sim.frames() if f.startswith("(&M")], [frame("&M02B")])
        # Ended at once: another register may authorise the nozzle.
        status, b = self.authorize("till-2", code="02")
        self.assertEqual(status, 200, b)
        # The audit names who cancelled what.
        audit = self.server.get("/api/v1/audit?limit=1000")[1]["entries"]
        self.assertIn(("till-1", "cancel authorizations/%d" % a["authorization"], 200),
                      [(e["register"], e["action"], e["status"]) for e in audit])
        self.assertIn(("till-1", "cancel authorization", "journal"),
                      [(e["register"], e["action"], e["kept"]) for e in audit])
        self.assertIn("till-1 cancelled authorisation %d" % a["authorization"], self.server.output())


class KilledWhileAuthorizing(unittest.TestCase):
    def test_a_kill_between_the_line_and_the_answer_never_gives_the_id_again(self):
        d, clean = tmpdir("vn-auth-kill-")
        sim = Simulator()
        journal = os.path.join(d, "sales.journal")
        s = Server(sim.tcp_port, "--nozzles", "1-2", journal=journal, workdir=d)
        try:
            s.wait_link(True)
            status, first = s.post("/api/v1/nozzles/01/authorize", {}, headers={"X-Register": "till-1"})
            self.assertEqual(status, 200, first)
            # The controller goes silent: the next authorisation's line is
            # written, its answer never comes; the server is killed then.
            sim.control("silent on")
            def authorize():
                try:
                    s.request("POST", "/api/v1/nozzles/02/authorize", body={}, headers={"X-Register": "till-2"},
                              timeout=5)
                except OSError:
                    pass  # killed before it answered

            threading.Thread(target=authorize, daemon=True).start()

            def asked():
                return [f for k, f in parse_journal(journal)[0] if k == "auth" and f["step"] == "asked"]

            wait_for("the second asked line", lambda: len(asked()) == 2)
            s.stop(signal.SIGKILL)
            taken = {int(f["id"]) for f in asked()}
            self.assertEqual(len(taken), 2)
            sim.control("silent off")
            s = Server(sim.tcp_port, "--nozzles", "1-2", journal=journal, workdir=d)
            s.wait_link(True)
            # The unanswered one holds nothing: till-1 may authorise nozzle 02.
            lost = s.get("/api/v1/authorizations/%d" % max(taken))[1]
            self.assertEqual((lost["state"], lost["end"], lost["register"]), ("ended", "unanswered", "till-2"))
            status, again = s.post("/api/v1/nozzles/02/authorize", {}, headers={"X-Register": "till-1"})
            self.assertEqual(status, 200, again)
            self.assertGreater(again["authorization"], max(taken))
            ids = [int(f["id"]) for f in asked()]
            self.assertEqual(len(ids), len(set(ids)), ids)
        finally:
            s.stop()
            sim.stop()
            clean()


class Racing(unittest.TestCase):
    """Eight threads, four for each of two registers, authorise one nozzle at
    once, then hostile ids for GET and DELETE of an authorisation."""

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.clean = tmpdir("vn-auth-race-")
        cls.sim = Simulator()
        cls.checker = openapi.Checker()
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-2", workdir=cls.dir)
        cls.server.response_check = cls.checker.check
        cls.server.wait_link(True)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()
        cls.clean()

    def test_eight_threads_of_two_registers_leave_one_holder_and_send_only_for_it(self):
        s = self.server
        self.sim.control("clear")
        start = threading.Barrier(8)
        answers = []

        def one(name):
            start.wait()
            status, body = s.post("/api/v1/nozzles/02/authorize", {}, headers={"X-Register": name})
            answers.append((name, status, body))

        threads = [threading.Thread(target=one, args=("till-%d" % (1 + i % 2),)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(len(answers), 8, answers)
        given = sorted((b["authorization"], n) for n, st, b in answers if st == 200)
        self.assertTrue(given, answers)
        winner = given[0][1]
        # Every 200 is the first register's (its own again replaces its own),
        # every other answer a 409 naming it; the ids are all different.
        self.assertEqual({n for _, n in given}, {winner}, answers)
        for n, st, b in answers:
            if st != 200:
                self.assertEqual((n != winner, st, b["error"], b["holder"]),
                                 (True, 409, "held by another register", winner), b)
        self.assertEqual(len({i for i, _ in given}), len(given))
        # One holder, the last id given; each earlier one replaced by the next.
        last = given[-1][0]
        self.assertEqual(TestHelpers.holder(s, "02"), {"id": last, "register": winner, "state": "open"})
        for (a, _), (b, _) in zip(given, given[1:]):
            got = s.get("/api/v1/authorizations/%d" % a)[1]
            self.assertEqual((got["state"], got["end"], got["replaced_by"]), ("ended", "replaced", b), got)
        # The controller was asked once for each 200, never for a 409.
        self.assertEqual([f for f in self.sim.frames() if f.startswith("(&M")], [frame("&M02A")] * len(given))
        Racing.last = last

    def test_hostile_ids_are_400_and_never_reach_the_controller(self):
        s = self.server
        status, a = s.post("/api/v1/nozzles/01/authorize", {}, headers={"X-Register": "till-1"})
        self.assertEqual(status, 200, a)
        self.sim.control("clear")
        hostile = ["0", "-1", "-0", "+1", "9223372036854775808", "18446744073709551617", "1e3", "1.0", "0x1",
                   "%31", "1%00", "%20" + "1", "1" * 19, "9" * 5000]
        for id in hostile:
            path = "/api/v1/authorizations/" + id
            for method in ("GET", "DELETE"):
                status, _, data = s.request(method, path, headers={"X-Register": "till-1"})
                body = json.loads(data)
                self.assertIn((status, body["error"]), [(400, "bad authorization id"), (404, "not found"),
                                                       (404, "no such authorization")], (method, id, body))
        # "01" is the authorisation 1 (decimal digits), as the sales' seq is.
        self.assertEqual(s.get("/api/v1/authorizations/0%d" % a["authorization"]),
                         s.get("/api/v1/authorizations/%d" % a["authorization"]))
        # Bytes that are not ASCII, cut by the detail mid-character: still JSON.
        for method in (b"GET", b"DELETE"):
            with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
                c.sendall(method + b" /api/v1/authorizations/1" + b"\xc3\xa9" * 15 + b" HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % s.port +
                          b"X-Register: till-1\r\nConnection: close\r\n\r\n")
                data = b""
                while chunk := c.recv(65536):
                    data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 400"), data)
            self.assertEqual(json.loads(body.decode("utf-8"))["error"], "bad authorization id")
        self.assertEqual([f for f in self.sim.frames() if f.startswith("(&M")], [])

    def test_another_registers_preset_or_free_of_a_held_nozzle_is_409_and_sends_nothing(self):
        s = self.server
        status, a = s.post("/api/v1/nozzles/01/authorize", {"limit": {"volume": "20"}}, headers={"X-Register": "till-1"})
        self.assertEqual(status, 200, a)
        self.sim.control("clear")
        # A preset would change the holder's limit, a free let a fuelling it
        # never gave end it: both 409 naming the holder, nothing on the wire.
        for path, body in (("preset", {"value": "500"}), ("free", {})):
            status, b = s.post("/api/v1/nozzles/01/" + path, body, headers={"X-Register": "till-2"})
            self.assertEqual((status, b["error"], b["holder"], b["authorization"]),
                             (409, "held by another register", "till-1", a["authorization"]), (path, b))
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")], [])
        # The holder's own preset goes; a stop or a block from anyone always goes.
        self.assertEqual(s.post("/api/v1/nozzles/01/preset", {"value": "10"}, headers={"X-Register": "till-1"})[0], 200)
        for path in ("stop", "block"):
            self.assertEqual(s.post("/api/v1/nozzles/01/" + path, {}, headers={"X-Register": "till-2"})[0], 200, path)
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")],
                         [frame("&P01000010"), frame("&M01S"), frame("&M01B")])
        got = s.get("/api/v1/authorizations/%d" % a["authorization"])[1]
        self.assertEqual((got["state"], got["limit"]), ("open", {"volume": "20"}), got)


class CancelBetweenPolls(unittest.TestCase):
    def test_a_nozzle_lifted_since_the_last_poll_gets_the_stop(self):
        """A poll an hour apart: the forecourt last saw nozzle 01 idle when
        the customer lifts it under the authorisation. The cancel reads the
        state first ("(&S)") and sends the stop, not a block that would
        leave the fuelling running and record that no sale is due."""
        d, clean = tmpdir("vn-auth-cancel-")
        sim = Simulator()
        sim.control("flow 01 30")
        s = Server(sim.tcp_port, "--nozzles", "1-2", "--poll", "3600", workdir=d)
        try:
            s.wait_link(True)
            status, a = s.post("/api/v1/nozzles/01/authorize", {}, headers={"X-Register": "till-1"})
            self.assertEqual(status, 200, a)
            sim.control("lift 01")
            sim.control("clear")
            status, _, data = s.request("DELETE", "/api/v1/authorizations/%d" % a["authorization"],
                                        headers={"X-Register": "till-1"})
            body = json.loads(data)
            self.assertEqual((status, body["sent"], body["nozzle_state"], body["sale"]),
                             (200, "ParaBomba", "A", "due"), body)
            self.assertEqual([f for f in sim.frames() if f == "(&S)" or f.startswith("(&M")],
                             ["(&S)", frame("&M01S")])
        finally:
            s.stop()
            sim.stop()
            clean()


class TestHelpers:
    @staticmethod
    def holder(server, code):
        return [n for n in server.get("/api/v1/forecourt")[1]["nozzles"] if n["code"] == code][0]["authorization"]


if __name__ == "__main__":
    unittest.main()
