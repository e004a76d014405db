"""The server opens its journal through the capture library's one way of
opening it, as the client does: a file that is not a journal is refused
(exit 4, the file left as it was, nothing read from the controller), and a
first line a power loss tore starts the station all the same, the damage
named and the sale the run stored exported by the client."""
import os
import subprocess
import unittest

from harness import HANG, Server, Simulator, queue_sales, sales_of, tmpdir, wait_for

CLI = os.environ.get("VN_CLI", "")


class ServerJournal(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.dir, self.clean = tmpdir("vn-srv-journal-")

    def tearDown(self):
        self.sim.stop()
        self.clean()

    def test_a_file_that_is_not_a_journal_is_refused_and_left_as_it_was(self):
        notes = os.path.join(self.dir, "notes.txt")
        content = b"Notes for the night shift.\nPump 3 sticks.\n"
        with open(notes, "wb") as f:
            f.write(content)
        queue_sales(self.sim, 1)
        s = Server(self.sim.tcp_port, journal=notes, workdir=self.dir, expect_ready=False)
        self.assertEqual(s.proc.wait(HANG), 4, s.output())
        s.log.close()
        self.assertIn("is not a capture journal", s.output())
        with open(notes, "rb") as f:
            self.assertEqual(f.read(), content)
        self.assertNotIn("(&I)", self.sim.frames())

    def test_a_torn_first_line_starts_the_station_and_is_named(self):
        for name, content in (("zeros", b"\0" * 512), ("short", b"sta"), ("cut_start", b"start t=1")):
            with self.subTest(name):
                path = os.path.join(self.dir, name + ".journal")
                with open(path, "wb") as f:
                    f.write(content)
                [reply] = queue_sales(self.sim, 1)
                s = Server(self.sim.tcp_port, journal=path, workdir=self.dir)
                try:
                    self.assertIn("line 1 at byte 0", s.output())
                    wait_for("the sale acknowledged",
                             lambda: [x["acknowledged"] for x in sales_of(s)["sales"]] == ["sent"])
                finally:
                    s.stop()
                with open(path, "rb") as f:
                    self.assertEqual(f.read()[:len(content)], content)
                if CLI:
                    p = subprocess.run([CLI, "capture", "--export", "csv", path], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=HANG)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn(reply.encode(), p.stdout)
                    self.assertIn(b"line 1 at byte 0", p.stderr)


if __name__ == "__main__":
    unittest.main()
