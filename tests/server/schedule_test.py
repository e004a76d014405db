"""The schedule of the controller line (tools/server/schedule.h), asserted
from the order of the frames in the simulator's log, never from how long
anything took:

- commands sent back to back by one client follow each other with no poll
  and no sale read between them (the grace after a command);
- under four clients sending commands back to back, neither the poll nor
  the capture waits behind more than four commands, and no command goes
  between a sale's store and its acknowledgement (schedule_load_test.py);
- a command that arrives while a sale is read goes between that read and
  the sale's store;
- price changes back to back are answered one after the other and read
  back once, after them;
- an empty sale buffer is checked in one exchange.

The only assumption about time is that a client's next request reaches the
server within the grace (50 ms) after it got its answer on the loopback, a
margin of about twenty-five times what it takes."""
import os
import time
import unittest

from harness import Server, Simulator, queue_sales, sales_of, wait_for
from kill_test import parse_journal

FAIR = 4  # Schedule::kFairCommands


def kind(frame):
    """What a frame of the server is: command, poll, read or ack."""
    if frame.startswith(("(&M", "(&U", "(&P")):
        return "command"
    if frame.startswith(("(&S", "(&V", "(&T")):
        return "poll"
    if frame == "(&A)":
        return "read"
    if frame.startswith("(&I"):
        return "ack"
    return "other"


def timed_frames(sim):
    """(rx microseconds, frame) of every frame in the log."""
    out = []
    for line in sim.control("frames time"):
        if line.startswith("rx "):
            _, _, t, f = line.split(" ", 3)
            out.append((int(t), f))
    return out


def between(frames, first, last):
    """The frames from the first of kind `first` to the last of kind `last`."""
    kinds = [kind(f) for f in frames]
    a = kinds.index(first)
    b = len(kinds) - 1 - kinds[::-1].index(last)
    return frames[a:b + 1]


class OneClient(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.server = Server(self.sim.tcp_port, "--nozzles", "1", "--poll", "1")
        self.server.wait_link(True)
        # Every price known: the poll is one status read from now on.
        wait_for("the prices", lambda: all(n["price_digits"] for n in self.server.get("/api/v1/forecourt")[1]["nozzles"]))

    def tearDown(self):
        self.server.stop()
        self.sim.stop()

    def test_commands_back_to_back_have_no_poll_or_read_between_them(self):
        # Six rounds of four commands, each round about a second long with
        # the poll and the capture's read due every second: each of them
        # comes due in most rounds, and waits for the round's end.
        for r in range(5):
            # A pause longer than the grace first: what came due during the
            # last round goes now, with no commands to wait behind.
            time.sleep(0.2)
            self.sim.control("clear")
            for i in range(FAIR):
                status, body = self.server.post("/api/v1/nozzles/01/authorize", {})
                self.assertEqual(status, 200, body)
            frames = self.sim.frames()
            run = between(frames, "command", "command")
            self.assertEqual([kind(f) for f in run], ["command"] * FAIR, "round %d: %s" % (r, frames))

    def test_price_changes_back_to_back_are_read_back_once_after_them(self):
        time.sleep(0.2)  # longer than the grace: nothing waits from before
        self.sim.control("clear")
        for price in ("5.799", "5.899", "5.999"):
            status, body = self.server.post("/api/v1/nozzles/01/price", {"price": price})
            self.assertEqual(status, 200, body)
        wait_for("the read-back", lambda: self.server.get("/api/v1/forecourt")[1]["nozzles"][0]["price"] == "5.999")
        frames = [f for f in self.sim.frames() if kind(f) != "read" and f != "(&S)"]
        self.assertEqual([f[:11] for f in frames], ["(&U01005799", "(&U01005899", "(&U01005999", "(&T01U30)"], frames)

    def test_an_empty_buffer_is_checked_in_one_exchange(self):
        # Once one check has found the buffer empty (a read, then the poll
        # while the capture waits); the first after the start reads as if
        # a sale were presented.
        self.sim.control("clear")
        wait_for("a check", lambda: "read" in [kind(f) for f in self.sim.frames()][:-1] and
                 kind(self.sim.frames()[-1]) == "poll")
        self.sim.control("clear")
        wait_for("three checks", lambda: sum(1 for f in self.sim.frames() if kind(f) == "read") >= 3)
        frames = self.sim.frames()
        self.assertEqual([k for k in map(kind, frames) if k != "poll"][:3], ["read"] * 3, frames)
        self.assertNotIn(["read", "read"], [[kind(a), kind(b)] for a, b in zip(frames, frames[1:])], frames)
        # A sale queued then is read, stored and acknowledged all the same.
        queue_sales(self.sim, 1)
        wait_for("the sale", lambda: sales_of(self.server)["sales"])

    def test_a_command_during_a_sale_read_goes_before_the_sale_is_stored(self):
        # Every answer 600 ms late: the read that presents the sale is
        # still on the line when the command arrives.
        self.sim.control("delay 600")
        self.sim.control("clear")
        queue_sales(self.sim, 1)
        wait_for("the sale presented", lambda: " reads=0 " not in self.sim.control("sales")[0], every=0.01)
        status, body = self.server.post("/api/v1/nozzles/01/authorize", {})
        self.assertEqual(status, 200, body)
        wait_for("the sale", lambda: sales_of(self.server)["sales"])
        wait_for("its acknowledgement", lambda: any(kind(f) == "ack" for f in self.sim.frames()))
        frames = timed_frames(self.sim)
        lines, _ = parse_journal(self.server.journal)
        t = int([f for k, f in lines if k == "sale"][-1]["t"])  # taken just before the sale's line is written
        before = [(rx, kind(f)) for rx, f in frames if rx < t]
        last_read = max(i for i, (_, k) in enumerate(before) if k == "read")
        self.assertIn("command", [k for _, k in before[last_read:]], (frames, t))


if __name__ == "__main__":
    unittest.main(verbosity=2)
