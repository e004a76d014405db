#!/usr/bin/env python3
"""The client's output as other programs read it, against the simulator.

    check_cli.py --cli PATH --sim PATH [--wine --com N]

Natively (the client linked with the core) or, with --wine, the Windows
client under Wine (WINEPREFIX from the environment; the simulator's pty is
the prefix's COM<N>). Each case runs the client as a separate process and
asserts its exit code and bytes: CSV read back with Python's csv module,
JSON parsed with json, the journal file compared byte for byte.
"""
import argparse
import csv
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
HANG = 120  # seconds: a hang detector only


class Simulator:
    def __init__(self, sim, pty_link):
        self.proc = subprocess.Popen([sim, "--tcp", "0", "--control", "0", "--pty", "--pty-link", pty_link],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.tcp = self.control = None
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("tcp "):
                self.tcp = int(line.rsplit(":", 1)[1])
            elif line.startswith("control "):
                self.control = int(line.rsplit(":", 1)[1])
            elif line == "ready":
                break
        if not (self.tcp and self.control):
            raise RuntimeError("the simulator did not start")

    def ask(self, command):
        """The simulator's answer lines to one control command, before its "ok"."""
        with socket.create_connection(("127.0.0.1", self.control), timeout=HANG) as s:
            s.sendall((command + "\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError(f"simulator closed on {command!r}")
                data += chunk
                lines = data.decode().replace("\r", "").split("\n")
                if "ok" in lines[:-1]:
                    return lines[:lines.index("ok")]
                for line in lines[:-1]:
                    if line.startswith("err"):
                        raise RuntimeError(f"simulator: {command}: {line}")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Client(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        if ARGS.wine:
            link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{ARGS.com}")
            cls.com = str(ARGS.com)
        else:
            link = os.path.join(cls.work, "com7")
            cls.com = link
        cls.sim = Simulator(ARGS.sim, link)
        cls.tcp = f"127.0.0.1:{cls.sim.tcp}"

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.sim.ask("reset")

    def path(self, name):
        """A file of the work folder, as the client is given it."""
        p = os.path.join(self.work, name)
        return "Z:" + p.replace("/", "\\") if ARGS.wine else p

    def run_cli(self, *args):
        cmd = (["wine", ARGS.cli] if ARGS.wine else [ARGS.cli]) + list(args)
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG, cwd=self.work)
        return p.returncode, p.stdout, p.stderr.decode(errors="replace")

    def queue_sales(self, n):
        replies = []
        for i in range(n):
            lines = self.sim.ask(f"sale long nozzle=0{i + 1}")
            replies.append(lines[0].split(" ", 2)[2])
        return replies

    def capture(self, journal):
        rc, out, err = self.run_cli("--tcp", self.tcp, "capture", "--journal", self.path(journal), "--until-empty")
        self.assertEqual(rc, 0, err)
        return out.decode()

    # ---- capture and export refuse what is not a journal ----

    def test_a_file_that_is_not_a_journal_is_refused_and_left_as_it_was(self):
        self.queue_sales(1)
        cases = {
            "README.md": b"# veltranova\n\nSome text.\n",
            "export.csv": b"seq,stored_at,link\r\n1,2024,tcp\r\n",
            "one_line.txt": b"no newline here",
        }
        for name, content in cases.items():
            with self.subTest(name):
                with open(os.path.join(self.work, name), "wb") as f:
                    f.write(content)
                rc, out, err = self.run_cli("--tcp", self.tcp, "capture", "--journal", self.path(name),
                                            "--until-empty")
                self.assertEqual(rc, 4, err)
                self.assertIn("not a capture journal", err)
                with open(os.path.join(self.work, name), "rb") as f:
                    self.assertEqual(f.read(), content)
                for fmt in ("csv", "json", "table"):
                    rc, out, err = self.run_cli("capture", "--export", fmt, self.path(name))
                    self.assertEqual((rc, out), (4, b""), err)
        # Nothing was read from the controller or acknowledged.
        self.assertEqual([l for l in self.sim.ask("frames") if "(&I)" in l], [])

    # ---- what a power loss leaves in the journal ----

    def write(self, name, content):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def export_rows(self, name):
        rc, out, err = self.run_cli("capture", "--export", "csv", self.path(name))
        self.assertEqual(rc, 0, err)
        return list(csv.DictReader(io.StringIO(out.decode(), newline=""))), err

    def test_a_sale_line_whose_newline_was_lost_is_not_stored_twice(self):
        [reply] = self.queue_sales(1)
        self.capture("lost.journal")
        # The start line and the sale, as the disk kept them when the power
        # went before the newline (and the acknowledgement) reached it.
        lines = self.read("lost.journal").split(b"\n")
        self.write("lost.journal", lines[0] + b"\n" + lines[1])
        self.sim.ask("sale raw " + reply)  # the controller presents it again
        self.capture("lost.journal")
        rows, err = self.export_rows("lost.journal")
        self.assertEqual([(r["seq"], r["reply"], r["acknowledged"]) for r in rows], [("1", reply, "again")], err)
        self.assertNotIn("left out", err)

    def test_a_torn_first_line_never_stops_the_station(self):
        for name, content in (("zeros", b"\0" * 512), ("short", b"sta"), ("cut_start", b"start t=1")):
            with self.subTest(name):
                [first] = self.queue_sales(1)
                self.write(name, content)
                self.capture(name)
                [second] = self.queue_sales(1)
                self.capture(name)  # and the run after it
                rows, err = self.export_rows(name)
                self.assertEqual([r["reply"] for r in rows], [first, second])
                self.assertIn("line 1 at byte 0", err)
                self.assertEqual(self.read(name)[:len(content)], content)

    def test_a_fiscal_sale_keeps_its_whole_reply(self):
        [reply] = [self.sim.ask("sale paf nozzle=03")[0].split(" ", 2)[2]]
        rc, out, err = self.run_cli("--tcp", self.tcp, "capture", "--journal", self.path("paf.journal"),
                                    "--until-empty", "--layout", "paf")
        self.assertEqual(rc, 0, err)
        rows, err = self.export_rows("paf.journal")
        self.assertEqual(len(reply), 123)
        self.assertEqual([r["reply"] for r in rows], [reply], err)  # not the record's first 87 characters

    def test_a_number_is_not_given_again_when_a_line_was_cut_inside_it(self):
        def line(kind, fields):
            text = kind + "".join(" %s=%s" % kv for kv in fields)
            return ("%s *%08x\n" % (text, zlib.crc32(text.encode()))).encode()
        journal = line("start", [("format", 2), ("t", 1)])
        for seq in range(1, 12):
            journal += line("sale", [("seq", seq), ("t", seq), ("reply", "(%048d)" % seq)])
            journal += line("ack", [("seq", seq), ("t", seq), ("how", "sent")])
        journal += b"sale seq=1"  # sale 12, cut inside its number
        self.write("cut.journal", journal)
        self.queue_sales(1)
        self.capture("cut.journal")
        rows, err = self.export_rows("cut.journal")
        self.assertEqual([r["seq"] for r in rows], [str(n) for n in range(1, 12)] + ["13"], err)
        # A damaged line holding a number too large for 64 bits is reported, not read.
        self.write("big.journal", journal[:-10] + b"sale seq=9999999999999999999 t=1 *00000000\n")
        rows, err = self.export_rows("big.journal")
        self.assertEqual(len(rows), 11)
        self.assertIn("1 damaged line (line 24 at byte", err)

    # ---- exports a program can read ----

    def test_exports_read_back_with_a_csv_reader_and_a_json_parser(self):
        replies = self.queue_sales(3)
        self.capture("sales.journal")
        rc, out, err = self.run_cli("capture", "--export", "csv", self.path("sales.journal"))
        self.assertEqual(rc, 0, err)
        self.assertNotIn(b"\r\r\n", out)
        self.assertTrue(out.endswith(b"\r\n"))
        rows = list(csv.reader(io.StringIO(out.decode(), newline="")))
        self.assertEqual(len(rows), 4, rows)  # the header and one row per sale, no empty rows
        self.assertEqual(rows[0][:2], ["seq", "stored_at"])
        self.assertEqual([r[rows[0].index("reply")] for r in rows[1:]], replies)
        rc, out, err = self.run_cli("capture", "--export", "json", self.path("sales.journal"))
        self.assertEqual(rc, 0, err)
        self.assertNotIn(b"\r", out)
        objects = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual([o["reply"] for o in objects], replies)
        self.assertEqual([o["seq"] for o in objects], [1, 2, 3])

    def test_json_keeps_stdout_to_the_json_alone(self):
        rc, out, err = self.run_cli("--tcp", self.tcp, "call", "--json", "Ver")
        self.assertEqual(rc, 0, err)
        report = json.loads(out.decode())
        self.assertEqual(report["export"], "Ver")
        self.assertIn("link:", err)
        rc, out, err = self.run_cli("--json", "--tcp", self.tcp, "call", "Comunica")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out.decode())["result"], 1)

    # ---- probe ----

    def test_probe_tells_a_silent_controller_from_an_answering_one_on_both_links(self):
        for link in (["--tcp", self.tcp], ["--com", self.com]):
            with self.subTest(link[0]):
                self.sim.ask("silent off")
                rc, out, err = self.run_cli(*link, "probe")
                self.assertEqual(rc, 0, err)
                self.assertRegex(out.decode(), r"probe: +the controller answers, serial number \d{8}\r?\n")
                self.sim.ask("silent on")
                rc, out, err = self.run_cli(*link, "probe")
                self.assertEqual(rc, 1, out)
                self.assertIn("no answer", out.decode())
        self.sim.ask("silent off")

    # ---- call checks its arguments first ----

    def test_call_refuses_wrong_arguments_before_it_opens_the_link(self):
        cases = [
            ("SetPrice", "-1", "4.5", "2"),   # 8-bit nozzle: -1 refused as 256 is
            ("SetPrice", "256", "4.5", "2"),
            ("SetPrice", "+1", "4.5", "2"),    # numbers are digits only: no sign, no blanks
            ("SetPrice", " 1", "4.5", "2"),
            ("SetPrice", "0x1G", "4.5", "2"),
            ("SetPrice", "1", "4.5"),          # one argument missing
            ("AutorizaAbast",),
            ("NoSuchExport",),
        ]
        for case in cases:
            with self.subTest(case):
                rc, out, err = self.run_cli("--tcp", self.tcp, "call", *case)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, b"")
                self.assertNotIn("link:", err)
        # The controller saw no connection's frames, and the library never
        # opened the link (nothing listens on port 1: an open would fail).
        self.assertEqual(self.sim.ask("frames"), [])
        rc, out, err = self.run_cli("--tcp", "127.0.0.1:1", "call", "SetPrice", "-1", "4.5", "2")
        self.assertEqual(rc, 2, err)
        rc, out, err = self.run_cli("--tcp", self.tcp, "call", "SetPrice", "255", "4.5", "2")
        self.assertEqual(rc, 0, err)

    # ---- version, help, errors ----

    def test_version_and_the_exit_codes_in_help(self):
        rc, out, err = self.run_cli("--version")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out.decode(), r"^veltranova-cli \d+\.\d+ \(build ([0-9a-f]{12}(-dirty)?|unknown)\)\r?\nlibrary Dll Veltranova \d+\.\d+ ")
        rc, out, err = self.run_cli("--help")
        self.assertEqual(rc, 0, err)
        text = out.decode()
        self.assertIn("exit codes:", text)
        for code in range(5):
            self.assertRegex(text, rf"\n  {code}  \S")

    def test_a_windows_error_carries_the_systems_text(self):
        if not ARGS.wine:
            self.skipTest("the DLL is loaded only on Windows")
        rc, out, err = self.run_cli("--dll", self.path("missing.dll"), "ver")
        self.assertEqual(rc, 3, err)
        # FormatMessage's text, then the number.
        self.assertRegex(err, r"cannot load .*missing\.dll: \S.* \(error \d+\)")

    # ---- sales and capture print a sale alike ----

    def test_sales_and_capture_print_volume_price_and_amount_alike(self):
        amounts = re.compile(r"(\S+) l x (\S+) = (\S+)")
        self.sim.ask("sale long nozzle=01 volume=012345 price=4599 amount=056775")
        rc, out, err = self.run_cli("--tcp", self.tcp, "sales")
        self.assertEqual(rc, 0, err)
        from_sales = amounts.findall(out.decode())
        self.sim.ask("sale long nozzle=01 volume=012345 price=4599 amount=056775")
        from_capture = amounts.findall(self.capture("alike.journal"))
        self.assertEqual(len(from_sales), 1, out)
        self.assertEqual(from_sales, from_capture)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--com", type=int, default=0)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
