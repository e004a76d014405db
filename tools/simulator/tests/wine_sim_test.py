#!/usr/bin/env python3
"""veltranova-sim.exe under Wine, driven from the Linux side.

    wine_sim_test.py PATH/veltranova-sim.exe

Starts the Windows simulator with --tcp 0 --control 0 (WINEPREFIX from the
environment), reads its start lines, and over real sockets from Linux: a
frame and its answer on the controller's port, a sale queued over the
control port and read back on the controller's port, the frames the
simulator saw, its own control client (veltranova-sim.exe ctl) under Wine,
a fuelling, its help (TCP alone, no pty), and "quit" with exit status 0. The time limits are hang
detectors only.
"""
import os
import re
import socket
import subprocess
import sys
import time

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
        print(f"FAIL {what}: got {got!r}, want {want!r}")
    else:
        print(f"ok   {what}")


class Lines:
    """A line-based TCP client of the control channel."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""

    def cmd(self, line):
        self.s.sendall(line.encode() + b"\n")
        out = []
        while True:
            while b"\n" not in self.buf:
                more = self.s.recv(4096)
                if not more:
                    return out
                self.buf += more
            text, self.buf = self.buf.split(b"\n", 1)
            out.append(text.decode("latin-1"))
            if out[-1] == "ok" or out[-1].startswith("err"):
                return out


def read_exact(sock, n, seconds=20):
    sock.settimeout(seconds)
    got = b""
    while len(got) < n:
        more = sock.recv(n - len(got))
        if not more:
            break
        got += more
    return got.decode("latin-1")


def main():
    exe = sys.argv[1]
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    sim = subprocess.Popen(["wine", exe, "--tcp", "0", "--control", "0"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env)
    try:
        lines = []
        deadline = time.monotonic() + 120  # a cold Wine takes its time
        while time.monotonic() < deadline:
            line = sim.stdout.readline().decode()
            if not line:
                break
            lines.append(line)
            if line == "ready\n":
                break
        check("start lines end in ready, with plain line ends", lines[-1:], ["ready\n"])
        tcp_port = int(next(l for l in lines if l.startswith("tcp ")).rsplit(":", 1)[1])
        control_port = int(next(l for l in lines if l.startswith("control ")).rsplit(":", 1)[1])

        link = socket.create_connection(("127.0.0.1", tcp_port), timeout=20)
        link.sendall(b"(&T99N3A)")
        check("probe answered", read_exact(link, 16), "(TN9900001771A4)")

        ctl = Lines(control_port)
        queued = ctl.cmd("sale long nozzle=02 volume=001234")
        check("sale queued", (len(queued), queued[-1], queued[0][:8]), (2, "ok", "sale 1 ("))
        link.sendall(b"(&A)")
        check("sale read on the controller's port", read_exact(link, 52), queued[0][7:])
        link.sendall(b"(&I)")
        check("frames seen", ctl.cmd("frames"), ["rx tcp (&T99N3A)", "rx tcp (&A)", "rx tcp (&I)", "ok"])
        check("acknowledged", ctl.cmd("sales")[-3:], ["acks plain=1 checksummed=0 unread=0 empty=0", "taken 1", "ok"])

        # Timed misbehaviour works on Windows too: a copy of the answer.
        check("double", ctl.cmd("double 50 on=(&S"), ["ok"])
        link.sendall(b"(&S)")
        status = "(S" + "L" * 48 + ")"
        check("status answered twice", read_exact(link, 102), status + status)

        # The fuelling over the wire.
        check("speed", ctl.cmd("speed 100"), ["speed 100", "ok"])
        check("double off", ctl.cmd("double off"), ["ok"])
        ctl.cmd("lift 01 auto")
        time.sleep(0.5)
        hung = ctl.cmd("hang 01")
        check("the fuelling made a sale", (len(hung), hung[1][:8] if len(hung) > 1 else ""), (3, "sale 2 ("))

        # The control client of the Windows program, under Wine.
        run = subprocess.run(["wine", exe, "ctl", f"127.0.0.1:{control_port}", "state 3 B", "nozzle 3"],
                             capture_output=True, env=env, timeout=120)
        check("ctl under Wine: exit status", run.returncode, 0)
        check("ctl under Wine: output", run.stdout.decode().split("\n")[0][:25], "nozzle 3 03 state=B mode=")
        run = subprocess.run(["wine", exe, "ctl", f"127.0.0.1:{control_port}", "delay x"], capture_output=True,
                             env=env, timeout=120)
        check("ctl under Wine: err", (run.returncode, b"err usage: delay MS" in run.stderr), (1, True))

        # This build has no pty: its help, on the control channel and from
        # --help, offers TCP alone, and send without --to goes to TCP.
        help_lines = ctl.cmd("help")
        check("help ends in ok", help_lines[-1:], ["ok"])
        check("help names no pty", [l for l in help_lines if re.search(r"\bpty\b", l, re.I)], [])
        check("help offers send TEXT", "  send TEXT" in help_lines, True)
        run = subprocess.run(["wine", exe, "--help"], capture_output=True, env=env, timeout=120)
        usage = run.stdout.decode("latin-1").splitlines()
        check("--help: exit status", run.returncode, 0)
        check("--help lists the control commands", "  send TEXT" in usage, True)
        check("--help names no pty", [l for l in usage if re.search(r"\bpty\b", l, re.I)], [])
        check("send goes to the TCP client", ctl.cmd("send (Y)"), ["ok"])
        check("sent on the controller's port", read_exact(link, 3), "(Y)")
        check("bytes: TCP alone", ctl.cmd("bytes"), ["bytes tcp 21", "ok"])

        check("quit", ctl.cmd("quit"), ["ok"])
        check("exit status", sim.wait(timeout=60), 0)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
    if failures:
        print(f"{len(failures)} failed; the simulator's stderr:\n{sim.stderr.read().decode(errors='replace')}")
        return 1
    print("wine.simulator: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
