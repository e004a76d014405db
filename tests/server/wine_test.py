"""veltranova-server.exe, the Windows build beside veltranova.dll, under
Wine, served to the Linux side: health, the forecourt, one command that the
simulator's frame log shows (and its refusal for a reason the library's
codes do not name), and one sale stored and acknowledged.

VN_SERVER_EXE names the program (the native build sets it from the Windows
build's folder), WINEPREFIX the prefix (scripts/setup.sh exports it)."""
import fcntl
import os
import shutil
import subprocess
import unittest

from drain_test import ON_THE_SERIAL_LINE, reads_behind_stray_frames
from harness import HANG, Server, Simulator, queue_sales, sales_of, tmpdir, wait_for

# The COM number of this file's serial test, as the prefix's dosdevices
# names it: above the numbers the Windows build's own entries take (from
# 20 up, one each), which share the prefix.
COM = 251


_prefix_lock = None


def wine_server():
    """The Windows server's path and the environment that runs it under Wine."""
    exe = os.environ.get("VN_SERVER_EXE", "")
    if not exe or not os.path.exists(exe) or not shutil.which("wine"):
        raise AssertionError("needs the Windows build's veltranova-server.exe (%r) and wine" % exe)
    # The set-up's prefix, build/wineprefix beside build/win32, unless WINEPREFIX names one.
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(exe), "..", "..", "wineprefix")
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    # The prefix's lock, shared, for as long as this process runs: the
    # Windows entries that switch the library's trace on for the whole
    # prefix hold it exclusively (tests/wine/run_wine.sh), and this server's
    # exchanges would land in the trace they read.
    global _prefix_lock
    if _prefix_lock is None:
        _prefix_lock = open(os.path.join(env["WINEPREFIX"], "veltranova-prefix.lock"), "a")
        fcntl.flock(_prefix_lock, fcntl.LOCK_SH)
    # The server's own default drain: nothing in the environment chooses one.
    env.pop("VELTRANOVA_QUIET_DRAIN", None)
    env.pop("VELTRANOVA_QUICK_DRAIN", None)
    subprocess.run(["wineserver", "-p10"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return exe, env


class UnderWine(unittest.TestCase):
    def test_a_file_that_is_not_a_journal_is_refused_and_a_torn_first_line_is_not(self):
        exe, env = wine_server()
        d, clean = tmpdir("vn-server-wine-journal-")
        sim = Simulator()
        try:
            for name, content, refused in (("notes.txt", b"Notes for the night shift.\nPump 3 sticks.\n", True),
                                           ("torn.journal", b"start t=1", False)):
                with self.subTest(name):
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(content)
                    cwd = os.getcwd()
                    os.chdir(d)
                    try:
                        server = Server(sim.tcp_port, journal=name, workdir=d, command=["wine", exe], env=env,
                                        expect_ready=not refused)
                    finally:
                        os.chdir(cwd)
                    try:
                        if refused:
                            self.assertEqual(server.proc.wait(HANG), 4, server.output())
                            self.assertIn("is not a capture journal", server.output())
                        else:
                            self.assertIn("line 1 at byte 0", server.output())
                    finally:
                        if server.proc.poll() is None:
                            server.proc.kill()
                            server.proc.wait(HANG)
                        server.log.close()
                    with open(os.path.join(d, name), "rb") as f:
                        self.assertEqual(f.read()[:len(content)], content)
        finally:
            sim.stop()
            clean()

    def test_health_forecourt_a_command_and_a_sale(self):
        exe, env = wine_server()
        d, clean = tmpdir("vn-server-wine-")
        sim = Simulator()
        # Relative journal: Wine runs the program in this folder.
        cwd = os.getcwd()
        os.chdir(d)
        try:
            server = Server(sim.tcp_port, "--nozzles", "1-2", journal="sales.journal", workdir=d,
                            command=["wine", exe], env=env)
        finally:
            os.chdir(cwd)
        try:
            server.wait_link(True)
            status, h = server.get("/api/v1/health")
            self.assertEqual((status, h["link"]["link"]), (200, "tcp:127.0.0.1:%d" % sim.tcp_port))
            # The quiet drain, put into the process's environment before the
            # DLL loaded and read back as the DLL reads it.
            self.assertEqual(h["drain"], {"mode": "quiet", "quick": False, "set_by": "default"})
            wait_for("a poll", lambda: server.get("/api/v1/health")[1]["poller"]["polls"] > 0)
            status, f = server.get("/api/v1/forecourt")
            self.assertEqual([n["code"] for n in f["nozzles"]], ["01", "02"])
            self.assertEqual(f["nozzles"][0]["state"], "free")
            sim.control("clear")
            status, body = server.post("/api/v1/nozzles/02/authorize", {})
            self.assertEqual(status, 200, body)
            self.assertIn("(&M02A16)", sim.frames())
            # A refusal for a reason the library's codes do not name: 409
            # "?", the letter in the detail, the same frame sent once.
            sim.control("clear", "refuse mode x 2")
            status, body = server.post("/api/v1/nozzles/02/authorize", {})
            self.assertEqual((status, body["error"], body["refusal"], body["code"]), (409, "refused", "?", 0), body)
            self.assertIn('with "x"', body["detail"])
            self.assertEqual([f for f in sim.frames() if f.startswith("(&M")], ["(&M02A16)"])
            reply = queue_sales(sim, 1)[0]
            sale = wait_for("the sale stored", lambda: sales_of(server)["sales"])[0]
            self.assertEqual((sale["seq"], sale["reply"]), (1, reply))
            wait_for("the sale acknowledged", lambda: sales_of(server)["sales"][0]["acknowledged"] == "sent")
            self.assertEqual(sim.control("sales")[-1], "taken 1")
            status, _, page = server.request("GET", "/")
            self.assertEqual(status, 200)
            self.assertIn(b"Forecourt", page)
        finally:
            server.proc.kill()
            server.proc.wait(HANG)
            server.log.close()
            sim.stop()
            clean()

    def test_the_operators_drain_in_the_environment_wins_and_a_contradiction_is_refused(self):
        exe, env = wine_server()
        d, clean = tmpdir("vn-server-wine-drain-")
        sim = Simulator()
        cwd = os.getcwd()
        os.chdir(d)
        try:
            server = Server(sim.tcp_port, "--nozzles", "1", journal="sales.journal", workdir=d,
                            command=["wine", exe], env=dict(env, VELTRANOVA_QUIET_DRAIN="0", VELTRANOVA_QUICK_DRAIN="1"))
            try:
                self.assertEqual(server.get("/api/v1/health")[1]["drain"],
                                 {"mode": "standard", "quick": True, "set_by": "environment"})
                self.assertIn("standard drain (VELTRANOVA_QUIET_DRAIN), quick (VELTRANOVA_QUICK_DRAIN=1)",
                              server.output())
            finally:
                server.stop()
            refused = Server(sim.tcp_port, "--drain", "standard", journal="refused.journal", workdir=d,
                             command=["wine", exe], env=dict(env, VELTRANOVA_QUIET_DRAIN="1"), expect_ready=False)
            try:
                self.assertEqual(refused.proc.wait(HANG), 2, refused.output())
                self.assertIn("--drain standard and VELTRANOVA_QUIET_DRAIN=1 in the environment say otherwise",
                              refused.output())
            finally:
                if refused.proc.poll() is None:
                    refused.proc.kill()
                    refused.proc.wait(HANG)
                refused.log.close()
            self.assertFalse(os.path.exists(os.path.join(d, "refused.journal")))
        finally:
            os.chdir(cwd)
            sim.stop()
            clean()

    def test_on_com_the_dll_runs_the_drain_the_server_names(self):
        # Three stray frames waiting before a read: the quiet drain (the
        # default) takes them all; the standard drains take one each and
        # leave the third to the read (drain_test.py, natively).
        exe, env = wine_server()
        d, clean = tmpdir("vn-server-wine-com-")
        link = os.path.join(env["WINEPREFIX"], "dosdevices", "com%d" % COM)
        sim = Simulator("--pty-link", link)
        cwd = os.getcwd()
        os.chdir(d)
        try:
            for args, mode, result in ON_THE_SERIAL_LINE:
                with self.subTest(mode):
                    server = Server(sim.tcp_port, "--com", str(COM), "--nozzles", "1", "--poll", "3600", *args,
                                    journal="%s.journal" % mode, workdir=d, command=["wine", exe], env=env)
                    try:
                        self.assertEqual(server.get("/api/v1/health")[1]["drain"]["mode"], mode)
                        self.assertEqual(reads_behind_stray_frames(sim, server),
                                         (result, ["(&T01U30)", "(&T01U30)"]))
                    finally:
                        server.stop()
        finally:
            os.chdir(cwd)
            sim.stop()
            if os.path.islink(link):
                os.unlink(link)
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
