"""Sale states with veltranova-server.exe under Wine: the 32-bit server
writes and replays the states' journal lines through Wine's files. Two
registers (each a token of the token file that names it): one locks and
clears a sale, the other's lock and clear of it are 409 naming the holder;
a lock of one second runs out and the sale is payable again; a restart on
the same journal keeps every state; and a server killed between state
changes' requests and their answers (a clear killed as soon as it is sent;
a run of changes sent at once on one connection, killed once some are in
the journal) leaves every journal line whole and each change kept whole or
not at all: the changes kept are a prefix of those sent, every answered one
among them and at most the one in flight more, as the restarted server and
the client's export (the native reader of the same file) both say. An
authorisation with an amount limit holds the nozzle against the other
register (409 naming the holder and the id) until its fuelling's sale is
stored, which carries the id and the register, through a restart too.

VN_SERVER_EXE names the program, VN_CLI the native client (the export)."""
import json
import os
import socket
import subprocess
import sys
import unittest

from harness import HANG, Server, Simulator, queue_sales, tmpdir, wait_for
from kill_test import parse_journal
from wine_test import wine_server

TOKENS = {"till-1": "t1-" + os.urandom(10).hex(), "till-2": "t2-" + os.urandom(10).hex()}


def bearer(name):
    return {"Authorization": "Bearer " + TOKENS[name]}


def sent_not_read(server, requests, name):
    """POST requests [(path, body)] written whole at once on a socket of
    their own (one after another on one connection), their answers not
    read: the socket, for what the server sent before it was killed."""
    out = b""
    for path, body in requests:
        data = json.dumps(body).encode()
        out += ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
                (path, server.port, TOKENS[name], len(data))).encode() + data
    s = socket.create_connection(("127.0.0.1", server.port), timeout=HANG)
    s.sendall(out)
    return s


def answered(sock):
    """The statuses of the whole answers that arrived on the socket before
    the server's end closed it, in order."""
    got = b""
    try:
        while True:
            part = sock.recv(65536)
            if not part:
                break
            got += part
    except OSError:
        pass
    finally:
        sock.close()
    statuses = []
    while True:
        head, sep, rest = got.partition(b"\r\n\r\n")
        if not sep:
            return statuses
        length = [int(l.split(b":", 1)[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
        if not length or len(rest) < length[0]:
            return statuses
        statuses.append(int(head.split(b" ")[1]))
        got = rest[length[0]:]


class StatesUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe, cls.env = wine_server()
        cls.dir, cls.clean = tmpdir("vn-server-wine-states-")
        with open(os.path.join(cls.dir, "tokens"), "w") as f:
            for name, token in TOKENS.items():
                f.write("%s %s\n" % (token, name))
        cls.sim = Simulator()
        cls.sim.control("flow 01 30")
        cls.server = None
        cls.start()
        queue_sales(cls.sim, 4)  # nozzles 01-04
        wait_for("four sales", lambda: len(cls.sales()) == 4)

    @classmethod
    def start(cls):
        # Relative paths: Wine runs the program in this folder.
        cwd = os.getcwd()
        os.chdir(cls.dir)
        try:
            cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-4", "--token-file", "tokens", "--preset-unit", "amount",
                                journal="sales.journal", workdir=cls.dir, command=["wine", cls.exe], env=cls.env)
        finally:
            os.chdir(cwd)

    @classmethod
    def kill(cls):
        cls.server.proc.kill()
        cls.server.proc.wait(HANG)
        cls.server.log.close()

    @classmethod
    def sales(cls):
        status, body = cls.server.get("/api/v1/sales", headers=bearer("till-1"))
        assert status == 200, (status, body)
        return body["sales"]

    @classmethod
    def tearDownClass(cls):
        if cls.server and cls.server.proc.poll() is None:
            cls.kill()
        cls.sim.stop()
        cls.clean()

    def post(self, name, path, body=None):
        return self.server.post(path, body if body is not None else {}, headers=bearer(name))

    def states(self):
        return {s["seq"]: (s["state"], s["locked_by"], s["cleared_by"], s["payment"]) for s in self.sales()}

    def journal(self):
        lines, damaged = parse_journal(os.path.join(self.dir, "sales.journal"))
        self.assertEqual(damaged, 0, "a journal line is not whole")
        return lines

    def exported(self):
        """The states as the client's export reads them from the journal."""
        out = subprocess.run([os.environ["VN_CLI"], "capture", "--export", "json",
                              os.path.join(self.dir, "sales.journal")], capture_output=True, text=True, timeout=HANG)
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = [json.loads(line) for line in out.stdout.splitlines()]  # a sale a line
        return {s["seq"]: (s["state"], s["locked_by"], s["cleared_by"], s["payment"]) for s in rows}

    def test_1_one_register_locks_and_clears_the_others_lock_and_clear_are_409_naming_it(self):
        status, sale = self.post("till-1", "/api/v1/sales/1/lock", {"seconds": 300})
        self.assertEqual((status, sale["state"], sale["locked_by"]), (200, "locked", "till-1"), sale)
        for path, body in [("lock", {}), ("clear", {"payment": "T2-1"})]:
            with self.subTest(other=path):
                status, body = self.post("till-2", "/api/v1/sales/1/" + path, body)
                self.assertEqual((status, body["holder"]), (409, "till-1"), body)
                self.assertIn("till-1", body["detail"])
        status, sale = self.post("till-1", "/api/v1/sales/1/clear", {"payment": "CARD-7781"})
        self.assertEqual((status, sale["state"], sale["cleared_by"], sale["payment"]),
                         (200, "cleared", "till-1", "CARD-7781"), sale)
        status, body = self.post("till-2", "/api/v1/sales/1/lock")
        self.assertEqual((status, body["holder"]), (409, "till-1"), body)
        # The journal holds the two changes, named by the token's register.
        changes = [(k, f["seq"], f["register"]) for k, f in self.journal() if k in ("lock", "unlock", "clear")]
        self.assertEqual(changes, [("lock", "1", "till-1"), ("clear", "1", "till-1")])

    def test_2_a_lock_of_one_second_runs_out_and_the_sale_is_payable_again(self):
        status, sale = self.post("till-2", "/api/v1/sales/2/lock", {"seconds": 1})
        self.assertEqual((status, sale["locked_by"]), (200, "till-2"), sale)
        self.assertEqual(self.post("till-1", "/api/v1/sales/2/lock")[1]["holder"], "till-2")
        wait_for("the lock to run out",
                 lambda: self.server.get("/api/v1/sales/2", headers=bearer("till-1"))[1]["state"] == "payable",
                 every=0.2)
        status, sale = self.post("till-1", "/api/v1/sales/2/lock", {"seconds": 600})
        self.assertEqual((status, sale["locked_by"]), (200, "till-1"), sale)

    def test_3_a_restart_keeps_every_state(self):
        before = self.states()
        self.assertEqual(before[1], ("cleared", None, "till-1", "CARD-7781"))
        self.assertEqual(before[2], ("locked", "till-1", None, None))
        self.kill()
        self.start()
        self.assertEqual(self.states(), before)
        self.assertEqual(self.post("till-2", "/api/v1/sales/2/lock")[1]["holder"], "till-1")
        self.assertEqual(self.exported(), before)

    def changes_written(self, since):
        return [(k, int(f["seq"])) for k, f in self.journal()[since:] if k in ("lock", "unlock", "clear")]

    def test_4_a_clear_killed_once_sent_is_kept_whole_or_not_at_all(self):
        self.assertEqual(self.post("till-2", "/api/v1/sales/4/lock", {"seconds": 600})[0], 200)
        before = self.states()
        lines = len(self.journal())
        sock = sent_not_read(self.server, [("/api/v1/sales/4/clear", {"payment": "CASH-12"})], "till-2")
        self.kill()
        answers = answered(sock)
        written = self.changes_written(lines)
        self.start()
        after = self.states()
        kept = after[4] == ("cleared", None, "till-2", "CASH-12")
        self.assertTrue(kept or after[4] == before[4], "half a change: %r" % (after[4],))
        self.assertEqual({k: v for k, v in after.items() if k != 4}, {k: v for k, v in before.items() if k != 4})
        self.assertEqual(written, [("clear", 4)] if kept else [])
        self.assertLessEqual(answers, [200] if kept else [])
        self.assertEqual(self.exported(), after)
        print("wine states kill: a clear killed once sent: %d answered, %s" % (len(answers), "kept" if kept else
              "not kept"), file=sys.stderr)

    def test_5_a_run_of_changes_killed_amid_them_keeps_every_answered_one_and_no_half(self):
        """Locks and unlocks of sale 3 sent at once on one connection; the
        kill comes once some are in the journal: the lines are a whole
        prefix of the run, every answered change among them, at most the
        one in flight more, and the restart's state is the prefix's."""
        ops = [("/api/v1/sales/3/" + ("lock" if i % 2 == 0 else "unlock"), {"seconds": 600} if i % 2 == 0 else {})
               for i in range(60)]
        for k in (3, 8):
            with self.subTest(kill_after=k):
                self.assertEqual(self.states()[3][0], "payable")
                lines = len(self.journal())
                sock = sent_not_read(self.server, ops, "till-2")
                wait_for("%d changes in the journal" % k, lambda: len(self.changes_written(lines)) >= k, every=0.005)
                self.kill()
                answers = answered(sock)
                written = self.changes_written(lines)
                self.assertEqual(written, [("lock" if i % 2 == 0 else "unlock", 3) for i in range(len(written))])
                self.assertEqual(answers, [200] * len(answers))
                self.assertLessEqual(len(answers), len(written), "a change answered before it was written")
                self.assertLessEqual(len(written), len(answers) + 1, "more than one change in flight")
                self.start()
                want = ("locked", "till-2", None, None) if len(written) % 2 else ("payable", None, None, None)
                self.assertEqual(self.states()[3], want)
                self.assertEqual(self.exported()[3], want)
                print("wine states kill: a run of changes killed after %d in the journal: %d written, %d answered" %
                      (k, len(written), len(answers)), file=sys.stderr)
                if len(written) % 2:
                    self.assertEqual(self.post("till-2", "/api/v1/sales/3/unlock")[0], 200)

    def test_6_an_authorisation_with_an_amount_limit_gives_a_sale_that_carries_its_id_and_register(self):
        self.sim.control("clear")
        status, a = self.post("till-1", "/api/v1/nozzles/01/authorize", {"limit": {"amount": "50.00"}})
        self.assertEqual((status, a["register"], a["limit"]), (200, "till-1", {"amount": "50.00"}), a)
        self.assertEqual([f for f in self.sim.frames() if f[:3] in ("(&P", "(&M")], ["(&P01000050FC)", "(&M01A15)"])
        status, body = self.post("till-2", "/api/v1/nozzles/01/authorize")
        self.assertEqual((status, body["holder"], body["authorization"]), (409, "till-1", a["authorization"]), body)
        after = max(self.states())
        self.sim.control("lift 01")
        wait_for("nozzle 01 fuelling", lambda: self.server.get("/api/v1/forecourt", headers=bearer("till-1"))[1]
                 ["nozzles"][0]["letter"] == "A")
        self.sim.control("hang 01")
        sale = wait_for("the fuelling's sale", lambda: [s for s in self.sales() if s["seq"] > after])[0]
        self.assertEqual((sale["nozzle"], sale["authorization"], sale["register"]), ("01", a["authorization"], "till-1"))
        # Ended with its sale: the other register may authorise the nozzle.
        status, b = self.post("till-2", "/api/v1/nozzles/01/authorize")
        self.assertEqual(status, 200, b)
        self.assertGreater(b["authorization"], a["authorization"])
        # Kept through a restart, in the journal the export reads.
        self.kill()
        self.start()
        kept = self.server.get("/api/v1/sales/%d" % sale["seq"], headers=bearer("till-2"))[1]
        self.assertEqual((kept["authorization"], kept["register"]), (a["authorization"], "till-1"))
        out = subprocess.run([os.environ["VN_CLI"], "capture", "--export", "json",
                              os.path.join(self.dir, "sales.journal")], capture_output=True, text=True, timeout=HANG)
        row = [r for r in map(json.loads, out.stdout.splitlines()) if r["seq"] == sale["seq"]][0]
        self.assertEqual((row["authorization"], row["register"]), (a["authorization"], "till-1"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
