"""veltranova-server.exe as a Windows service under Wine: installed with its
options, started by the service manager (and at boot), fed a sale through
the simulator, stopped between two sales, and uninstalled.

Wine's service manager lives in the prefix's session: services installed
"at boot" start whenever a session of the prefix begins. So the test has a
prefix of its own (build/wineprefix-service, made on the first run), which
no other test's Wine programs start, and which it may end (wineserver -k)
to boot it again.

Wine sends no SHUTDOWN or PRESHUTDOWN to services (its session end and
wineboot --shutdown only end the processes) and keeps no recovery actions
(QueryServiceConfig2 does not return them): those are not seen here.
"""
import os
import re
import shutil
import subprocess
import unittest

from harness import HANG, Server, Simulator, queue_sales, sales_of, tmpdir, wait_for

NAME = "veltranova-server"


class Address:
    """The service's HTTP side, with the harness's plain clients."""

    def __init__(self, port):
        self.host, self.port = "127.0.0.1", port

    request = Server.request
    get = Server.get


def journal_lines(path):
    """[(kind, {field: value})] of a journal file, check values left out."""
    out = []
    with open(path) as f:
        for line in f:
            words = line.rstrip("\n").split(" ")
            if len(words) < 2 or not words[-1].startswith("*"):
                continue
            out.append((words[0], dict(w.split("=", 1) for w in words[1:-1] if "=" in w)))
    return out


class AsService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        exe = os.environ.get("VN_SERVER_EXE", "")
        if not exe or not os.path.exists(exe) or not shutil.which("wine"):
            raise AssertionError("needs the Windows build's veltranova-server.exe (%r) and wine" % exe)
        cls.exe = exe
        prefix = os.path.abspath(os.path.join(os.path.dirname(exe), "..", "..", "wineprefix-service"))
        cls.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                            "/f"], env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=HANG)
            subprocess.run(["wineserver", "-w"], env=cls.env, timeout=HANG)
        # A session of our own from a known start, kept a minute after its
        # last program (the service does not keep it).
        cls.end_session()
        cls.keep_session()
        cls.service("uninstall")  # what an earlier run may have left

    @classmethod
    def tearDownClass(cls):
        cls.service("uninstall")
        cls.end_session()

    @classmethod
    def end_session(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=HANG)
        subprocess.run(["wineserver", "-w"], env=cls.env, timeout=HANG)

    @classmethod
    def keep_session(cls):
        """Starts a session, kept a minute after its last program, and boots
        it (Wine's own processes, and the services installed at boot) with
        no output attached: they would hold a caller's pipe open."""
        for cmd in (["wineserver", "-p60"], ["wine", "cmd", "/c", "exit"]):
            subprocess.run(cmd, env=cls.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=HANG)

    @classmethod
    def service(cls, *args, cwd=None):
        """(exit code, output lines) of veltranova-server.exe service ARGS."""
        r = subprocess.run(["wine", cls.exe, "service", *args], env=cls.env, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=2 * HANG)
        text = r.stdout.decode(errors="replace").replace("\r", "")
        return r.returncode, [l for l in text.split("\n") if l]

    def log(self, d):
        with open(os.path.join(d, "server.log")) as f:
            return [l.split(" ", 1)[1] for l in f.read().splitlines() if " " in l]

    def port(self, d, nth=1):
        ports = [int(m.group(1)) for l in self.log(d) for m in [re.match(r"listening http://[^:]+:(\d+)/", l)] if m]
        return ports[nth - 1] if len(ports) >= nth else None

    def test_installed_started_fed_stopped_booted_and_uninstalled(self):
        sim = Simulator()
        d, clean = tmpdir("vn-service-")
        try:
            # Relative paths, made absolute at install: a service starts in
            # the system folder.
            rc, out = self.service("install", "--tcp", "127.0.0.1:%d" % sim.tcp_port, "--listen", "127.0.0.1:0",
                                   "--nozzles", "1-2", "--journal", "sales.journal", "--log-file", "server.log",
                                   cwd=d)
            self.assertEqual(rc, 0, out)
            self.assertRegex(out[-1], r"^installed veltranova-server: .*veltranova-server\.exe\"? service run ")
            self.assertRegex(out[-1], r"--journal [A-Z]:\\.*\\sales\.journal --log-file [A-Z]:\\.*\\server\.log$")
            rc, out = self.service("install", "--tcp", "127.0.0.1:1")
            self.assertEqual(rc, 1)
            self.assertIn("installed already", out[-1])
            rc, out = self.service("status")
            self.assertEqual((rc, out[0], out[1]), (0, "state: stopped", "start: at boot"), out)
            self.assertIn("--listen 127.0.0.1:0 --nozzles 1-2", out[2])

            # Started: RUNNING only once the journal is open and it listens.
            rc, out = self.service("start")
            self.assertEqual((rc, out[-1]), (0, "running"), out)
            log = self.log(d)
            order = [next(i for i, l in enumerate(log) if l.startswith(w)) for w in
                     ("service: start pending (wait hint 20000 ms)", "journal ", "listening http://",
                      "service: running")]
            self.assertEqual(order, sorted(order), log)
            server = Address(self.port(d))
            status, health = server.get("/api/v1/health")  # no wait: it listens
            self.assertEqual((status, health["link"]["link"]), (200, "tcp:127.0.0.1:%d" % sim.tcp_port))
            rc, out = self.service("status")
            self.assertRegex(out[0], r"^state: running \(process \d+\)$")

            # A sale through the simulator, stored and acknowledged.
            reply = queue_sales(sim, 1)[0]
            wait_for("the sale acknowledged",
                     lambda: [s["acknowledged"] for s in sales_of(server)["sales"]] == ["sent"])
            self.assertEqual(sales_of(server)["sales"][0]["reply"], reply)

            # Stopped while the next sale's read is on its way (every answer
            # 1.5 s late): whenever the stop lands, the capture ends between
            # two sales, so a sale it stored is acknowledged before its stop.
            sim.control("delay 1500")
            queue_sales(sim, 1)
            rc, out = self.service("stop")
            self.assertEqual((rc, out), (0, ["stop pending (wait hint 30000 ms)", "stopped"]))
            sim.control("delay 0")
            log = self.log(d)
            tail = log[log.index("service: stop asked by the service manager"):]
            self.assertEqual([l for l in tail if l in ("service: stop pending (wait hint 30000 ms)", "stopping",
                                                       "stopped", "service: stopped")],
                             ["service: stop pending (wait hint 30000 ms)", "stopping", "stopped",
                              "service: stopped"], log)
            lines = journal_lines(os.path.join(d, "sales.journal"))
            self.assertEqual(lines[-1][0], "stop", lines)
            self.assertEqual(lines[-1][1]["end"], "stopped")
            stored = [f["seq"] for k, f in lines if k == "sale"]
            acked = [f["seq"] for k, f in lines if k == "ack"]
            self.assertEqual(stored, acked, lines)
            taken = sim.control("sales")[-1].split()
            self.assertEqual(taken, ["taken"] + [str(i + 1) for i in range(len(stored))])

            # At boot: a new session of the prefix starts it, and the sale
            # left in the controller (if the stop came before its read) is
            # captured then.
            self.end_session()
            self.keep_session()
            wait_for("the service started at boot", lambda: self.port(d, 2))
            server = Address(self.port(d, 2))
            wait_for("every sale taken", lambda: sim.control("sales")[-1] == "taken 1 2")
            wait_for("the second sale acknowledged",
                     lambda: [s["acknowledged"] for s in sales_of(server)["sales"]] == ["sent", "sent"])

            # Uninstalled while it runs: stopped first, between two sales.
            rc, out = self.service("uninstall")
            self.assertEqual((rc, out), (0, ["stop pending (wait hint 30000 ms)", "stopped",
                                             "uninstalled veltranova-server"]))
            rc, out = self.service("status")
            self.assertEqual(rc, 1)
            self.assertIn("does not exist", out[-1])
            lines = journal_lines(os.path.join(d, "sales.journal"))
            self.assertEqual([k for k, _ in lines if k in ("sale", "ack")], ["sale", "ack", "sale", "ack"], lines)
            self.assertEqual([k for k, _ in lines if k in ("start", "stop")], ["start", "stop", "start", "stop"])
        finally:
            self.service("uninstall")
            sim.stop()
            clean()

    def test_without_paths_its_journal_and_log_are_under_program_data(self):
        sim = Simulator()
        folder = os.path.join(self.env["WINEPREFIX"], "drive_c", "ProgramData", "veltranova")
        shutil.rmtree(folder, ignore_errors=True)
        try:
            rc, out = self.service("install", "--tcp", "127.0.0.1:%d" % sim.tcp_port, "--listen", "127.0.0.1:0")
            self.assertEqual(rc, 0, out)
            rc, out = self.service("start")
            self.assertEqual((rc, out[-1]), (0, "running"), out)
            log = self.log(folder)
            self.assertIn(r"journal C:\ProgramData\veltranova\sales.journal (new): 0 sales, next 1", log)
            reply = queue_sales(sim, 1)[0]
            server = Address(self.port(folder))
            wait_for("the sale acknowledged",
                     lambda: [s["acknowledged"] for s in sales_of(server)["sales"]] == ["sent"])
            self.assertEqual(self.service("uninstall")[0], 0)
            lines = journal_lines(os.path.join(folder, "sales.journal"))
            self.assertEqual([(k, f.get("reply")) for k, f in lines if k in ("sale", "ack")],
                             [("sale", reply.replace(" ", "%20")), ("ack", None)])
            self.assertEqual(lines[-1][0], "stop")
        finally:
            self.service("uninstall")
            sim.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_service_that_cannot_start_says_why_in_its_log(self):
        d, clean = tmpdir("vn-service-")
        try:
            journal = os.path.join(d, "no such folder", "sales.journal")
            rc, out = self.service("install", "--tcp", "127.0.0.1:1", "--journal", journal, "--log-file",
                                   os.path.join(d, "server.log"))
            self.assertEqual(rc, 0, out)
            rc, out = self.service("start")
            self.assertEqual(rc, 1, out)
            self.assertIn("ended with exit code 4", out[-1])
            log = self.log(d)
            self.assertTrue(any(l.startswith("veltranova-server: cannot open ") for l in log), log)
            self.assertNotIn("service: running", log)
            self.assertEqual(log[-1], "service: stopped with exit code 4")
            rc, out = self.service("status")
            self.assertEqual(out[0], "state: stopped (exit code 4)")
            # Options the server refuses are refused at install.
            self.assertEqual(self.service("uninstall")[0], 0)
            rc, out = self.service("install", "--tcp", "127.0.0.1:1", "--poll", "0")
            self.assertEqual(rc, 1)
            self.assertIn("--poll takes a number of seconds from 1 to 3600", out[-1])
            self.assertEqual(self.service("status")[0], 1)
        finally:
            self.service("uninstall")
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
