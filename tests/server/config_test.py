"""The server's config file: every option of --help has a key, the command
line wins over the file, and a wrong line is named by file and line."""
import os
import re
import subprocess
import unittest

from harness import HANG, Server, Simulator, tmpdir, wait_for

# A good value for every option, as a config file takes it.
GOOD = {
    "tcp": "127.0.0.1:1771", "com": "3", "listen": "127.0.0.1:0", "journal": "sales.journal", "poll": "2",
    "token-file": "token.txt", "nozzles": "1-4,7", "price-decimals": "2", "deadline": "5", "queue-wait": "5",
    "log-file": "server.log", "log-size": "65536", "log-keep": "3", "device-dir": ".", "dll": "veltranova.dll",
    "allow-origin": "https://pos.example.com", "preset-unit": "amount",
    "max-unpaid": "2", "drain": "standard",
}


def run(*args):
    r = subprocess.run([os.environ["VN_SERVER"], *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=HANG)
    return r.returncode, r.stdout, r.stderr


class ConfigFile(unittest.TestCase):
    def setUp(self):
        self.d, self.clean = tmpdir("vn-config-")

    def tearDown(self):
        self.clean()

    def write(self, text):
        path = os.path.join(self.d, "server.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_every_option_of_the_help_is_a_key_of_the_config_file(self):
        rc, out, _ = run("--help")
        self.assertEqual(rc, 0)
        names = sorted(set(re.findall(r"^  --([a-z-]+) ", out, re.M)) - {"config", "version"})
        self.assertIn("tcp", names)
        self.assertTrue(set(names) <= set(GOOD), set(names) - set(GOOD))
        # Every key read in turn: the file's last line, a key that does not
        # exist, is the only one refused.
        lines = ["# every option", ""] + ["%s = %s" % (n, GOOD[n]) for n in names] + ["no-such-key = 1"]
        path = self.write("\n".join(lines) + "\n")
        rc, _, err = run("--config", path)
        self.assertEqual(rc, 2)
        self.assertIn("%s:%d: no option no-such-key" % (path, len(lines)), err)

    def test_a_wrong_line_is_named_by_file_and_line(self):
        cases = [
            ("poll = 0", "poll takes a number of seconds from 1 to 3600"),
            ("tcp", 'not "name = value": tcp'),
            ("config = other.conf", "no option config"),
            ("listen = 127.0.0.1:99999", "listen takes [ADDR:]PORT"),
        ]
        for line, why in cases:
            with self.subTest(line=line):
                path = self.write("# a station\n\n%s\n" % line)
                rc, _, err = run("--config", path)
                self.assertEqual(rc, 2)
                self.assertIn("%s:3: %s" % (path, why), err)
        rc, _, err = run("--config", os.path.join(self.d, "missing.conf"))
        self.assertEqual(rc, 2)
        self.assertIn("no config file", err)
        # A link from nowhere: the file gives none and neither does the line.
        rc, _, err = run("--config", self.write("poll = 2\n"))
        self.assertEqual(rc, 2)
        self.assertIn("a link is needed", err)

    def test_the_command_line_wins_over_the_file(self):
        sim = Simulator()
        log = os.path.join(self.d, "server.log")
        path = self.write("; the forecourt\nnozzles = 1-3\n  poll = 7  \nlog-file = %s\ntcp = 127.0.0.1:1\n" % log)
        # The harness gives --tcp, --listen and --journal on the command line.
        server = Server(sim.tcp_port, "--config", path, "--nozzles", "1-2", workdir=self.d)
        try:
            server.wait_link(True)
            _, f = server.get("/api/v1/forecourt")
            self.assertEqual([n["code"] for n in f["nozzles"]], ["01", "02"])
            with open(log) as f:
                text = f.read()
            self.assertIn("controller tcp:127.0.0.1:%d, journal %s, poll every 7 s" % (sim.tcp_port, server.journal),
                          text)
        finally:
            server.stop()
            sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
