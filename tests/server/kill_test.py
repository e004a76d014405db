"""The capture's kill test, run against the server: the server drains a
long sale buffer from the simulator and is killed (SIGKILL) at random
moments, again and again, and started again on the same journal each time;
the last run drains what is left. Then every sale of the buffer is in the
journal exactly once, acknowledged, the controller took each sale exactly
once and in order, and each acknowledgement ("(&I)" in the simulator's timed
frame log) came after its sale's journal line.

The server runs its default drain (the quiet drain). VN_SERVER_KILL_FAULT
is a simulator control line set before the first run, for instance
"double 20 300 every=10 on=(&A": one sale read in ten answered twice, the
copy 20-300 ms late, past the 200 ms that any drain swallows
(server.kill.doubled). VN_SERVER_KILL_SALES (40), VN_SERVER_KILLS (12),
VN_SERVER_KILL_SEED (1) and VN_SERVER_KILL_MAX_MS (1500) change its size."""
import os
import random
import signal
import sys
import time
import unittest

from harness import HANG, Server, Simulator, tmpdir, wait_for


def parse_journal(path):
    """The journal's lines as (kind, fields) whose check value holds."""
    import zlib
    lines, damaged = [], 0
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            text = raw.decode("latin-1")
            body, sep, crc = text.rpartition(" *")
            if not sep or "%08x" % (zlib.crc32(body.encode("latin-1")) & 0xFFFFFFFF) != crc:
                damaged += 1
                continue
            kind, *parts = body.split(" ")
            lines.append((kind, dict(p.split("=", 1) for p in parts)))
    return lines, damaged


class ServerKill(unittest.TestCase):
    def test_no_sale_lost_or_doubled_when_the_server_is_killed(self):
        sales = int(os.environ.get("VN_SERVER_KILL_SALES", "40"))
        kills = int(os.environ.get("VN_SERVER_KILLS", "12"))
        rng = random.Random(int(os.environ.get("VN_SERVER_KILL_SEED", "1")))
        max_ms = int(os.environ.get("VN_SERVER_KILL_MAX_MS", "1500"))
        d, clean = tmpdir("vn-server-kill-")
        journal = os.path.join(d, "sales.journal")
        sim = Simulator()
        try:
            id_of_reply = {}
            for i in range(1, sales + 1):
                answer = sim.control("sale %s nozzle=0%d" % ("short" if i % 7 == 0 else "long", 1 + i % 4))
                _, sid, reply = answer[0].split(" ", 2)
                id_of_reply[reply] = int(sid)
            self.assertEqual(len(id_of_reply), sales)
            fault = os.environ.get("VN_SERVER_KILL_FAULT")
            if fault:
                sim.control(fault)
            started = time.monotonic()
            killed = 0
            for _ in range(kills):
                s = Server(sim.tcp_port, "--nozzles", "1-4", journal=journal, workdir=d, expect_ready=False)
                time.sleep(rng.uniform(0, max_ms / 1000.0))
                s.proc.send_signal(signal.SIGKILL)
                s.proc.wait()
                s.log.close()
                killed += 1
                left = [l for l in sim.control("sales") if l.startswith("sale ")]
                self.assertTrue(left, "the buffer ran out before the kills did: raise VN_SERVER_KILL_SALES")
            s = Server(sim.tcp_port, "--nozzles", "1-4", journal=journal, workdir=d)
            wait_for("the buffer drained", lambda: not [l for l in sim.control("sales") if l.startswith("sale ")],
                     timeout=HANG * 2, every=0.2)
            wait_for("the last sale acknowledged", lambda: s.get("/api/v1/health")[1]["journal"]["pending"] is None)
            s.stop()
            seconds = time.monotonic() - started

            lines, damaged = parse_journal(journal)
            stored, acks, runs = {}, {}, 0
            again = presumed = stale = 0
            last_event = {}
            for kind, f in lines:
                if kind == "start":
                    runs += 1
                elif kind == "sale":
                    sid = id_of_reply.get(f["reply"])
                    self.assertIsNotNone(sid, "a sale that was not queued: %s" % f["reply"])
                    self.assertNotIn(sid, stored, "sale %d stored twice" % sid)
                    stored[sid] = (int(f["seq"]), int(f["t"]))
                    last_event[int(f["seq"])] = "sale"
                elif kind == "ack":
                    acks.setdefault(int(f["seq"]), []).append(f)
                    again += f["how"] == "again"
                    presumed += f["how"] == "presumed"
                    last_event[int(f["seq"])] = "ack"
                elif kind == "unsure":
                    last_event[int(f["seq"])] = "unsure"
                elif kind == "stale":
                    stale += 1
            self.assertEqual(sorted(stored), list(range(1, sales + 1)))
            for sid, (seq, _) in stored.items():
                self.assertIn(seq, acks, "sale %d never acknowledged in the journal" % sid)
                self.assertEqual(last_event[seq], "ack", "sale %d left pending" % sid)

            listing = sim.control("sales")
            self.assertEqual(listing[-2], "acks plain=%d checksummed=0 unread=0 empty=0" % sales)
            self.assertEqual(listing[-1], "taken " + " ".join(str(i) for i in range(1, sales + 1)))
            ack_times = [int(l.split()[2]) for l in sim.control("frames time") if l.split()[-1] == "(&I)"]
            self.assertEqual(len(ack_times), sales)
            for sid, (seq, t) in stored.items():
                self.assertLess(t, ack_times[sid - 1], "sale %d acknowledged before its journal line" % sid)
                for a in acks[seq]:
                    if "stored" in a:
                        self.assertLess(int(a["stored"]), ack_times[sid - 1])
            print("server kill test: %d kills, %d sales, %d runs, %d acknowledged again after a restart, "
                  "%d presumed taken, %d late copies dropped, %d damaged lines, %.1f s%s"
                  % (killed, sales, runs, again, presumed, stale, damaged, seconds,
                     " (%s)" % fault if fault else ""), file=sys.stderr)
        finally:
            sim.stop()
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
