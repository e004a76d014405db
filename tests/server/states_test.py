"""Sale states and registers natively against the simulator: two registers
(each a token of the token file that names it) on one server, one locks and
clears a sale and the other's lock, unlock and clear of it are 409 naming
the holder; a lock runs out at the time its journal line says; a restart,
and a server killed (SIGKILL) while state changes are being answered, keep
every state that was answered (a change is durable before its answer);
the unpaid-sale limit refuses an authorisation with 409 naming the sales
and sends nothing to the controller; the audit says who did what, and
which part of it a restart keeps; the client's export shows the states.
Every response is checked against docs/openapi.json."""
import os
import random
import signal
import subprocess
import sys
import threading
import unittest

import openapi
from harness import EventClient, Server, Simulator, queue_sales, sales_of, tmpdir, wait_for
from kill_test import parse_journal

TOKENS = {"till-1": "t1-" + os.urandom(10).hex(), "till-2": "t2-" + os.urandom(10).hex()}
ANONYMOUS = "an-" + os.urandom(10).hex()  # a token that names no register


def frame(body):
    return "(" + body + "%02X" % (sum(body.encode()) % 256) + ")"


def write_tokens(d):
    path = os.path.join(d, "tokens")
    with open(path, "w") as f:
        f.write("# the registers of this station\n")
        for name, token in TOKENS.items():
            f.write("%s %s\n" % (token, name))
        f.write("\n%s\n" % ANONYMOUS)
    os.chmod(path, 0o600)
    return path


class Registers:
    """The server as two registers see it: each with its own token."""

    def __init__(self, server):
        self.server = server

    def headers(self, name, extra=None):
        h = {"Authorization": "Bearer " + TOKENS[name]}
        h.update(extra or {})
        return h

    def post(self, name, path, body=None, extra=None):
        return self.server.post(path, body if body is not None else {}, headers=self.headers(name, extra))

    def get(self, path, name="till-1"):
        return self.server.get(path, headers=self.headers(name))


class States(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir, cls.clean = tmpdir("vn-states-")
        cls.token_file = write_tokens(cls.dir)
        cls.sim = Simulator()
        cls.checker = openapi.Checker()
        cls.server = cls.start()
        cls.r = Registers(cls.server)
        queue_sales(cls.sim, 4)  # nozzles 01-04
        wait_for("four sales", lambda: len(cls.sales()) == 4)

    @classmethod
    def start(cls, *extra):
        s = Server(cls.sim.tcp_port, "--nozzles", "1-4", "--token-file", cls.token_file, *extra,
                   journal=os.path.join(cls.dir, "sales.journal"), workdir=cls.dir)
        s.response_check = cls.checker.check
        return s

    @classmethod
    def sales(cls):
        status, body = cls.server.get("/api/v1/sales", headers={"Authorization": "Bearer " + TOKENS["till-1"]})
        assert status == 200, (status, body)
        return body["sales"]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()
        cls.clean()

    def state(self, seq):
        status, sale = self.r.get("/api/v1/sales/%d" % seq)
        self.assertEqual(status, 200, sale)
        return sale

    def test_1_one_register_locks_and_clears_the_others_changes_are_409_naming_it(self):
        r = self.r
        self.assertEqual(self.state(1)["state"], "payable")
        events = EventClient(self.server.port, headers={"Authorization": "Bearer " + TOKENS["till-2"]})
        try:
            status, sale = r.post("till-1", "/api/v1/sales/1/lock", {"seconds": 300})
            self.assertEqual(status, 200, sale)
            self.assertEqual((sale["state"], sale["locked_by"]), ("locked", "till-1"))
            self.assertIsNotNone(sale["lock_expires"])
            # Every refusal names the holder, and changes nothing.
            for path, body in [("lock", {}), ("lock", {"seconds": 5}), ("unlock", {}), ("clear", {"payment": "T2-9"})]:
                with self.subTest(other=path):
                    status, body = r.post("till-2", "/api/v1/sales/1/" + path, body)
                    self.assertEqual(status, 409, body)
                    self.assertEqual(body["holder"], "till-1")
                    self.assertIn("till-1", body["detail"])
                    self.assertEqual(body["sale"]["locked_by"], "till-1")
            status, sale = r.post("till-1", "/api/v1/sales/1/clear", {"payment": "CARD-7781"})
            self.assertEqual(status, 200, sale)
            self.assertEqual((sale["state"], sale["cleared_by"], sale["payment"], sale["locked_by"]),
                             ("cleared", "till-1", "CARD-7781", None))
            # A clear repeated (an answer lost on the way) is answered as done;
            # another payment, or the other register, is 409.
            self.assertEqual(r.post("till-1", "/api/v1/sales/1/clear", {"payment": "CARD-7781"})[0], 200)
            status, body = r.post("till-1", "/api/v1/sales/1/clear", {"payment": "CASH"})
            self.assertEqual((status, body["holder"]), (409, "till-1"))
            status, body = r.post("till-2", "/api/v1/sales/1/lock")
            self.assertEqual((status, body["holder"]), (409, "till-1"))
            # The event stream sent each change as a sale_state event.
            got = events.events_until(lambda e: e[0] == "sale_state" and e[2]["state"] == "cleared")
            states = [(e[2]["seq"], e[2]["state"]) for e in got if e[0] == "sale_state"]
            self.assertEqual(states, [(1, "locked"), (1, "cleared")])
        finally:
            events.close()
        # /sales filters by state.
        status, page = r.get("/api/v1/sales?state=cleared")
        self.assertEqual([s["seq"] for s in page["sales"]], [1])
        status, page = r.get("/api/v1/sales?state=payable")
        self.assertNotIn(1, [s["seq"] for s in page["sales"]])
        self.assertEqual(r.get("/api/v1/sales?state=paid")[0], 400)

    def test_2_a_lock_runs_out_and_the_other_register_may_take_it(self):
        r = self.r
        status, sale = r.post("till-1", "/api/v1/sales/2/lock", {"seconds": 1})
        self.assertEqual(status, 200, sale)
        self.assertEqual(r.post("till-2", "/api/v1/sales/2/lock")[0], 409)
        wait_for("the lock to run out", lambda: self.state(2)["state"] == "payable", every=0.2)
        self.assertIsNone(self.state(2)["locked_by"])
        # The holder's clear after its lock ran out is refused: it must lock again.
        status, body = r.post("till-1", "/api/v1/sales/2/clear", {"payment": "LATE"})
        self.assertEqual((status, body["holder"]), (409, None))
        status, sale = r.post("till-2", "/api/v1/sales/2/lock", {"seconds": 600})
        self.assertEqual((status, sale["locked_by"]), (200, "till-2"))
        status, sale = r.post("till-2", "/api/v1/sales/2/unlock")
        self.assertEqual((status, sale["state"]), (200, "payable"))

    def test_3_requests_name_their_register_by_token_or_header(self):
        s = self.server
        anon = {"Authorization": "Bearer " + ANONYMOUS}
        cases = [
            ("a token that names none, no header", anon, 400, "no register named"),
            ("a token that names none, a header", dict(anon, **{"X-Register": "kiosk.3"}), 200, None),
            ("a header that is no name", dict(anon, **{"X-Register": "till 1"}), 400, "bad register name"),
            ("a header of 33 characters", dict(anon, **{"X-Register": "x" * 33}), 400, "bad register name"),
            ("a header naming another than the token", self.r.headers("till-2", {"X-Register": "till-1"}), 403,
             "register refused"),
        ]
        for what, headers, want, error in cases:
            with self.subTest(what):
                status, body = s.post("/api/v1/sales/3/lock", {"seconds": 60}, headers=headers)
                self.assertEqual(status, want, body)
                if error:
                    self.assertEqual(body["error"], error)
        # What the server takes a request as, for a page to learn before it sends X-Register.
        taken = [
            ("a token that names a register", self.r.headers("till-2"), 200, {"register": "till-2", "by": "token"}),
            ("its own name beside it", self.r.headers("till-2", {"X-Register": "till-2"}), 200,
             {"register": "till-2", "by": "token"}),
            ("another name beside it", self.r.headers("till-2", {"X-Register": "till-1"}), 403, None),
            ("a token that names none", anon, 200, {"register": None, "by": None}),
            ("a token that names none, a header", dict(anon, **{"X-Register": "kiosk.3"}), 200,
             {"register": "kiosk.3", "by": "header"}),
        ]
        for what, headers, want, body in taken:
            with self.subTest(what, route="register"):
                status, got = s.get("/api/v1/register", headers=headers)
                self.assertEqual(status, want, got)
                self.assertEqual(got if body else got["error"], body or "register refused")
        self.assertEqual(self.state(3)["locked_by"], "kiosk.3")
        self.assertEqual(s.post("/api/v1/sales/3/unlock", {}, headers=dict(anon, **{"X-Register": "kiosk.3"}))[0], 200)
        for path, want in [("/api/v1/sales/99", 404), ("/api/v1/sales/0", 400), ("/api/v1/sales/x1", 400)]:
            with self.subTest(path):
                self.assertEqual(self.r.get(path)[0], want)
        self.assertEqual(self.r.post("till-1", "/api/v1/sales/99/lock")[0], 404)
        self.assertEqual(self.r.post("till-1", "/api/v1/sales/4/lock", {"seconds": 3601})[0], 400)
        self.assertEqual(self.r.post("till-1", "/api/v1/sales/4/clear", {})[0], 400)  # no payment

    def test_4_the_audit_says_who_did_what_and_a_restart_keeps_every_state(self):
        r = self.r
        self.assertEqual(r.post("till-2", "/api/v1/nozzles/04/authorize")[0], 200)
        self.assertEqual(r.post("till-2", "/api/v1/nozzles/04/preset", {"value": "20"})[0], 200)
        self.assertEqual(r.post("till-2", "/api/v1/sales/4/lock", {"seconds": 3600})[0], 200)
        status, audit = r.get("/api/v1/audit?limit=1000")
        self.assertEqual(status, 200)
        seen = [(e["register"], e["action"], e["seq"], e["kept"]) for e in audit["entries"]]
        for want in [("till-1", "lock", 1, "journal"), ("till-1", "clear", 1, "journal"),
                     ("till-2", "nozzles/04/authorize", None, "memory"),
                     ("till-2", "nozzles/04/preset", None, "memory"), ("till-2", "lock", 4, "journal")]:
            self.assertIn(want, seen)
        self.assertIn("payment CARD-7781", [e["detail"] for e in audit["entries"] if e["action"] == "clear"])
        before = {s["seq"]: (s["state"], s["locked_by"], s["cleared_by"], s["payment"]) for s in self.sales()}
        self.assertEqual(before[1], ("cleared", None, "till-1", "CARD-7781"))
        self.assertEqual(before[4], ("locked", "till-2", None, None))

        type(self).server.stop()
        type(self).server = self.start()
        self.r.server = self.server
        after = {s["seq"]: (s["state"], s["locked_by"], s["cleared_by"], s["payment"]) for s in self.sales()}
        self.assertEqual(after, before)
        self.assertEqual(self.r.post("till-1", "/api/v1/sales/4/lock")[1]["holder"], "till-2")
        status, audit = r.get("/api/v1/audit?limit=1000")
        kept = {(e["register"], e["action"], e["seq"]) for e in audit["entries"]}
        self.assertIn(("till-1", "clear", 1), kept)
        self.assertIn(("till-2", "lock", 4), kept)
        self.assertEqual([e for e in audit["entries"] if e["kept"] == "memory"], [])  # this run's commands only

        # The client's export reads the same states from the journal.
        cli = os.environ.get("VN_CLI")
        if cli:
            out = subprocess.run([cli, "capture", "--export", "csv", self.server.journal], capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            head, *rows = out.stdout.splitlines()
            cols = head.split(",")
            row1 = dict(zip(cols, rows[0].split(",")))
            row4 = dict(zip(cols, rows[3].split(",")))
            self.assertEqual((row1["state"], row1["cleared_by"], row1["payment"]), ("cleared", "till-1", "CARD-7781"))
            self.assertEqual((row4["state"], row4["locked_by"]), ("locked", "till-2"))


class UnpaidLimit(unittest.TestCase):
    def test_a_nozzle_with_n_payable_sales_refuses_an_authorisation_naming_them(self):
        d, clean = tmpdir("vn-unpaid-")
        sim = Simulator()
        s = Server(sim.tcp_port, "--nozzles", "1-4", "--max-unpaid", "2", journal=os.path.join(d, "j"), workdir=d)
        s.response_check = openapi.Checker().check
        try:
            reg = {"X-Register": "till-1"}
            for _ in range(2):
                sim.control("sale long nozzle=02")
            sim.control("sale long nozzle=03")
            wait_for("three sales", lambda: len(sales_of(s)["sales"]) == 3)
            sent = sim.frames().count(frame("&M02A"))
            status, body = s.post("/api/v1/nozzles/02/authorize", {}, headers=reg)
            self.assertEqual(status, 409, body)
            self.assertEqual((body["error"], body["sales"]), ("unpaid sales", [1, 2]))
            self.assertIn("1, 2", body["detail"])
            self.assertEqual(sim.frames().count(frame("&M02A")), sent, "an authorisation went to the controller")
            alarms = {a["kind"]: a["text"] for a in s.get("/api/v1/health")[1]["alarms"]}
            self.assertIn("nozzle 02: 1, 2", alarms.get("unpaid_limit", ""))
            # Another nozzle, under the limit, is authorised.
            self.assertEqual(s.post("/api/v1/nozzles/03/authorize", {}, headers=reg)[0], 200)
            # A lock that is given up leaves the sale payable: still refused.
            self.assertEqual(s.post("/api/v1/sales/1/lock", {}, headers=reg)[0], 200)
            self.assertEqual(s.post("/api/v1/sales/1/unlock", {}, headers=reg)[0], 200)
            self.assertEqual(s.post("/api/v1/nozzles/02/authorize", {}, headers=reg)[1]["sales"], [1, 2])
            # Cleared, it no longer counts.
            self.assertEqual(s.post("/api/v1/sales/1/lock", {}, headers=reg)[0], 200)
            self.assertEqual(s.post("/api/v1/sales/1/clear", {"payment": "P1"}, headers=reg)[0], 200)
            self.assertEqual(s.post("/api/v1/nozzles/02/authorize", {}, headers=reg)[0], 200)
            self.assertEqual(sim.frames().count(frame("&M02A")), sent + 1)
            self.assertNotIn("unpaid_limit", [a["kind"] for a in s.get("/api/v1/health")[1]["alarms"]])
            self.assertIn("refused authorisation of nozzle 02", s.output())
        finally:
            s.stop()
            sim.stop()
            clean()


class OneJournalTwoWriters(unittest.TestCase):
    def test_state_lines_and_the_captures_lines_never_interleave(self):
        """Two registers lock and unlock as fast as they can while the
        capture stores a run of sales: every line of the journal is whole
        (its check value holds), every sale is stored once, and the states
        replayed are the ones last answered."""
        d, clean = tmpdir("vn-states-writers-")
        sim = Simulator()
        s = Server(sim.tcp_port, "--nozzles", "1-4", journal=os.path.join(d, "j"), workdir=d)
        try:
            sim.control("sale long nozzle=01")
            sim.control("sale long nozzle=02")
            wait_for("two sales", lambda: len(sales_of(s)["sales"]) == 2)
            replies = queue_sales(sim, 12)
            last = {}
            errors = []

            def register(name, seq):
                ops = ["lock", "unlock"]
                for n in range(40):
                    status, body = s.post("/api/v1/sales/%d/%s" % (seq, ops[n % 2]), {},
                                          headers={"X-Register": name})
                    if status != 200:
                        errors.append((name, n, status, body))
                        return
                    last[seq] = body["state"]

            threads = [threading.Thread(target=register, args=("till-%d" % i, i)) for i in (1, 2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            self.assertEqual(errors, [])
            wait_for("the run of sales", lambda: len(sales_of(s)["sales"]) == 14)
            s.stop()
            lines, damaged = parse_journal(os.path.join(d, "j"))
            self.assertEqual(damaged, 0, "a line was broken by another writer's")
            self.assertEqual(sum(1 for k, _ in lines if k in ("lock", "unlock")), 80)
            self.assertEqual([f["reply"] for k, f in lines if k == "sale"][2:], replies)
            s = Server(sim.tcp_port, "--nozzles", "1-4", journal=os.path.join(d, "j"), workdir=d)
            for seq in (1, 2):
                self.assertEqual(s.get("/api/v1/sales/%d" % seq)[1]["state"], last[seq])
        finally:
            s.stop()
            sim.stop()
            clean()


class Killed(unittest.TestCase):
    def test_a_state_answered_is_kept_when_the_server_is_killed_before_or_after_its_answer(self):
        """A register locks and unlocks one sale as fast as it can while the
        server is killed: every change answered is in the journal after the
        restart, and at most the one in flight more."""
        d, clean = tmpdir("vn-states-kill-")
        sim = Simulator()
        journal = os.path.join(d, "sales.journal")
        rng = random.Random(int(os.environ.get("VN_STATES_KILL_SEED", "1")))
        try:
            s = Server(sim.tcp_port, "--nozzles", "1-4", journal=journal, workdir=d)
            sim.control("sale long nozzle=01")
            wait_for("the sale", lambda: len(sales_of(s)["sales"]) == 1)
            answered = 0
            for run in range(3):
                ops = ["lock", "unlock"]
                stop = threading.Event()
                done = []

                def changes(server=s, start=answered):
                    n = start
                    while not stop.is_set():
                        try:
                            status, body = server.post("/api/v1/sales/1/" + ops[n % 2], {},
                                                       headers={"X-Register": "till-1"}, timeout=10)
                        except (OSError, ValueError):
                            break  # killed mid-request: never answered
                        if status != 200:
                            break
                        n += 1
                    done.append(n)

                t = threading.Thread(target=changes)
                t.start()
                # Some changes first (counted, not timed), then the kill.
                want = 3 + rng.randrange(20)
                wait_for("changes answered", lambda: s.output().count("register till-1 ") >= want, every=0.01)
                s.proc.send_signal(signal.SIGKILL)
                s.proc.wait()
                s.log.close()
                stop.set()
                t.join(30)
                answered = done[0]
                lines, damaged = parse_journal(journal)
                written = [k for k, _ in lines if k in ("lock", "unlock")]
                self.assertGreaterEqual(len(written), answered, "an answered change is not in the journal")
                self.assertLessEqual(len(written), answered + 1)
                self.assertEqual(written, [ops[i % 2] for i in range(len(written))])
                answered = len(written)  # the one in flight may have been kept
                s = Server(sim.tcp_port, "--nozzles", "1-4", journal=journal, workdir=d)
                sale = s.get("/api/v1/sales/1")[1]
                self.assertEqual(sale["state"], "locked" if answered % 2 else "payable", run)
            s.stop()
            print("states kill test: 3 kills, %d changes kept" % answered, file=sys.stderr)
        finally:
            sim.stop()
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
