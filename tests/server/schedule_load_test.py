"""The schedule of the controller line under load, from the order of the
frames in the simulator's log (see schedule_test.py): four clients send
commands back to back while the capture has a long buffer to drain, and
neither the poll nor the capture waits behind more than four commands (at
most four command frames between two acknowledgements, polls among them),
and no command goes between a sale's store and its acknowledgement (the
journal's time after the store against the acknowledgement's arrival);
under the server's default drain (the quiet drain) and under the standard
drain (--drain standard)."""
import os
import threading
import time
import unittest

from harness import HANG, Server, Simulator, queue_sales, sales_of, wait_for
from kill_test import parse_journal
from schedule_test import FAIR, between, kind, timed_frames


class FourClientsBackToBack(unittest.TestCase):
    """One run, several rules asserted on its frames."""

    # The server's drain: its default (the quiet drain), with nothing in
    # the environment that chooses another.
    DRAIN = ()

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        env = dict(os.environ)
        env.pop("VELTRANOVA_QUIET_DRAIN", None)
        env.pop("VELTRANOVA_QUICK_DRAIN", None)
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1", "--poll", "1", *cls.DRAIN, env=env)
        cls.server.wait_link(True)
        wait_for("the prices", lambda: all(n["price_digits"] for n in cls.server.get("/api/v1/forecourt")[1]["nozzles"]))
        queue_sales(cls.sim, 40)  # more than the run can take: the capture always asks
        wait_for("the capture", lambda: sales_of(cls.server)["sales"])
        cls.sim.control("clear")
        # Wall-clock microseconds, as the simulator's log and the journal
        # have them: every store after this had its acknowledgement sent
        # after the log was cleared.
        cls.cleared_us = time.time_ns() // 1000
        errors = []

        def client(n):
            try:
                for _ in range(6):
                    status, body = cls.server.post("/api/v1/nozzles/01/authorize", {})
                    if status != 200:
                        errors.append((status, body))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=client, args=(n,)) for n in range(1, 5)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(HANG)
        cls.errors = errors
        cls.frames = timed_frames(cls.sim)
        cls.lines, _ = parse_journal(cls.server.journal)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()

    def test_every_command_answered(self):
        self.assertEqual(self.errors, [])
        self.assertEqual(sum(1 for _, f in self.frames if kind(f) == "command"), 24)

    def test_the_capture_waits_behind_at_most_four_commands(self):
        run = between([f for _, f in self.frames], "command", "command")
        counts, n = [], 0
        for f in run:
            if kind(f) == "command":
                n += 1
            elif kind(f) == "ack":
                counts.append(n)
                n = 0
        counts.append(n)
        self.assertGreaterEqual(len(counts), 24 // FAIR, run)
        self.assertLessEqual(max(counts), FAIR, run)

    def test_the_poll_is_not_starved(self):
        # The commands take at least 24 standard drains (4.8 s): the poll,
        # due every second, goes after at most four commands once due.
        run = between([f for _, f in self.frames], "command", "command")
        self.assertGreaterEqual(sum(1 for f in run if f == "(&S)"), 2, run)

    def test_no_command_between_a_store_and_its_acknowledgement(self):
        acks = [(t, f) for t, f in self.frames if kind(f) == "ack"]
        # The stores of this window: made after the log was cleared (an
        # earlier one's acknowledgement may have gone before the clear, and
        # the journal holds every store since the server started).
        stored = [int(f["stored"]) for k, f in self.lines
                  if k == "ack" and "stored" in f and int(f["stored"]) > self.cleared_us]
        checked = 0
        for s in stored:
            later = [t for t, _ in acks if t > s]
            if not later:
                continue
            inside = [f for t, f in self.frames if s < t < later[0] and kind(f) == "command"]
            self.assertEqual(inside, [], "a command between the store at %d and its acknowledgement" % s)
            checked += 1
        self.assertGreaterEqual(checked, 24 // FAIR - 1)


class FourClientsBackToBackStandardDrain(FourClientsBackToBack):
    """The same under the standard drain, where the poll and the capture do
    not wait for a quiet line first (under the quiet drain a turn that is
    owed goes at once all the same)."""

    DRAIN = ("--drain", "standard")


if __name__ == "__main__":
    unittest.main(verbosity=2)
