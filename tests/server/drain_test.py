"""The library's drain the server runs: the quiet drain unless the operator
chose the standard one, with --drain (or the config file's drain) or with
VELTRANOVA_QUIET_DRAIN in the server's environment; a value that
contradicts --drain, or that is neither 0 nor 1, keeps the server from
starting. /health's "drain" and the start line name it; the schedule of
the line follows the same choice (schedule_test.py and
schedule_load_test.py run the default). And the library runs the drain
named: on the serial line, three stray frames waiting before a command
are all taken by the quiet drain, while the standard drains take one each
and leave the third to the command's reception."""
import os
import subprocess
import time
import unittest

from harness import HANG, Server, Simulator, tmpdir, wait_for

QUIET, QUICK = "VELTRANOVA_QUIET_DRAIN", "VELTRANOVA_QUICK_DRAIN"


def clean_env(**values):
    """The tests' environment without either drain variable, then values."""
    env = dict(os.environ)
    env.pop(QUIET, None)
    env.pop(QUICK, None)
    env.update(values)
    return env


# (what, arguments, environment, the drain in /health, the start line's words)
STARTED = [
    ("nothing chosen", [], {}, {"mode": "quiet", "quick": False, "set_by": "default"}, "quiet drain (default)"),
    ("--drain standard", ["--drain", "standard"], {}, {"mode": "standard", "quick": False, "set_by": "option"},
     "standard drain (--drain)"),
    ("--drain quiet agreeing with the environment", ["--drain", "quiet"], {QUIET: "1"},
     {"mode": "quiet", "quick": False, "set_by": "option"}, "quiet drain (--drain)"),
    ("the environment's 0", [], {QUIET: "0"}, {"mode": "standard", "quick": False, "set_by": "environment"},
     "standard drain (VELTRANOVA_QUIET_DRAIN)"),
    ("an empty value is no choice", [], {QUIET: ""}, {"mode": "quiet", "quick": False, "set_by": "default"},
     "quiet drain (default)"),
    ("the quick drain beside the default", [], {QUICK: "1"}, {"mode": "quiet", "quick": True, "set_by": "default"},
     "quiet drain (default), quick (VELTRANOVA_QUICK_DRAIN=1)"),
]

# (what, arguments, environment, what the refusal says)
REFUSED = [
    ("--drain against the environment", ["--drain", "quiet"], {QUIET: "0"},
     "--drain quiet and VELTRANOVA_QUIET_DRAIN=0 in the environment say otherwise"),
    ("--drain standard against the environment", ["--drain", "standard"], {QUIET: "1"},
     "--drain standard and VELTRANOVA_QUIET_DRAIN=1 in the environment say otherwise"),
    ("a value the library would read as off", [], {QUIET: "yes"},
     'VELTRANOVA_QUIET_DRAIN is "yes": 1 (the quiet drain) or 0 (the standard drain)'),
    ("no such drain", ["--drain", "fast"], {}, "--drain takes quiet or standard"),
]


class TheDrain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_the_drain_named_in_health_and_in_the_start_line(self):
        for what, args, env, drain, words in STARTED:
            with self.subTest(what):
                server = Server(self.sim.tcp_port, "--nozzles", "1", *args, env=clean_env(**env))
                try:
                    status, h = server.get("/api/v1/health")
                    self.assertEqual((status, h["drain"]), (200, drain))
                    self.assertIn(", poll every 1 s, %s\n" % words, server.output())
                finally:
                    server.stop()

    def test_the_config_files_drain_is_the_options(self):
        d, clean = tmpdir("vn-drain-conf-")
        try:
            path = os.path.join(d, "server.conf")
            with open(path, "w") as f:
                f.write("drain = standard\n")
            server = Server(self.sim.tcp_port, "--nozzles", "1", "--config", path, env=clean_env(), workdir=d)
            try:
                self.assertEqual(server.get("/api/v1/health")[1]["drain"]["mode"], "standard")
            finally:
                server.stop()
            # And against the environment it is refused as --drain is.
            r = subprocess.run([os.environ["VN_SERVER"], "--tcp", "127.0.0.1:%d" % self.sim.tcp_port, "--config", path,
                                "--journal", os.path.join(d, "refused.journal")],
                               env=clean_env(**{QUIET: "1"}), stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=HANG)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("say otherwise", r.stderr)
        finally:
            clean()

    def test_a_drain_nobody_chose_is_refused_before_the_link_is_opened(self):
        d, clean = tmpdir("vn-drain-refused-")
        self.addCleanup(clean)
        self.sim.control("clear")
        for what, args, env, why in REFUSED:
            with self.subTest(what):
                r = subprocess.run([os.environ["VN_SERVER"], "--tcp", "127.0.0.1:%d" % self.sim.tcp_port,
                                    "--listen", "127.0.0.1:0", "--journal", os.path.join(d, "sales.journal"), *args],
                                   env=clean_env(**env),
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=HANG)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertNotIn("listening", r.stdout)
        self.assertEqual(self.sim.frames(), [])
        self.assertEqual(os.listdir(d), [])  # no journal opened either


def reads_behind_stray_frames(sim, server):
    """Two price reads of nozzle 1 through the server, the second with three
    stray frames waiting in the port before it; (the second's result, the
    frames the simulator received). The server runs on the simulator's pty
    with --nozzles 1 --poll 3600: nothing but these reads on the line once
    the start is over."""
    # What the start sets going is over once the empty buffer was read
    # twice (the decoding read, then the raw one).
    wait_for("the start's reads", lambda: sim.frames().count("(&A)") >= 2)
    sim.control("clear")
    # Three stray frames behind the first read's answer.
    sim.control("inject 10 (X1)(X2)(X3)")
    status, first = server.post("/api/v1/call/LePPL2", {"args": [1]})
    if (status, first["result"]) != (200, 4001):
        raise AssertionError("the first read: %s %s" % (status, first))
    # The simulator writes them 10 ms after the read came: long before this
    # (an assumption, fifty times over; nothing here is measured).
    time.sleep(0.5)
    status, second = server.post("/api/v1/call/LePPL2", {"args": [1]})
    if status != 200:
        raise AssertionError("the second read: %s %s" % (status, second))
    sim.control("inject off")
    return second["result"], sim.frames()


# (drain options, /health's mode, the second read's result: the price when
# the drains took every stray frame, LePPL2's failure value when its
# reception took the third)
ON_THE_SERIAL_LINE = [((), "quiet", 4001), (("--drain", "standard"), "standard", -1)]


class OnTheSerialLine(unittest.TestCase):
    def test_the_library_runs_the_drain_the_server_names(self):
        d, clean = tmpdir("vn-drain-com-")
        self.addCleanup(clean)
        com = os.path.join(d, "com20")
        sim = Simulator("--pty-link", com)
        self.addCleanup(sim.stop)
        for args, mode, result in ON_THE_SERIAL_LINE:
            with self.subTest(mode):
                # --com after the harness's --tcp: the serial line it is.
                server = Server(sim.tcp_port, "--com", com, "--nozzles", "1", "--poll", "3600", *args,
                                env=clean_env(), workdir=d)
                try:
                    self.assertEqual(server.get("/api/v1/health")[1]["drain"]["mode"], mode)
                    self.assertEqual(reads_behind_stray_frames(sim, server), (result, ["(&T01U30)", "(&T01U30)"]))
                finally:
                    server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
