"""The forecourt server's tests: the simulator and the server as child
processes, the simulator's control channel, and plain HTTP clients
(http.client and raw sockets, no helper library).

Paths come from the environment that ctest sets: VN_SIM (the simulator),
VN_SERVER (the native server), VN_SERVER_EXE and VN_WINEPREFIX for the
Windows build under Wine.
"""
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HANG = 60.0  # seconds: a hang detector only, never a measure


def wait_for(what, check, timeout=HANG, every=0.05):
    """Calls check() until it returns something true; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        v = check()
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError("waited %.0f s for %s" % (timeout, what))
        time.sleep(every)


class Simulator:
    def __init__(self, *args, workdir=None, tcp=0):
        self.workdir = workdir or tempfile.mkdtemp(prefix="vn-srv-sim-")
        self.proc = subprocess.Popen(
            [os.environ["VN_SIM"], "--tcp", str(tcp), "--control", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = []
        end = time.monotonic() + HANG
        while time.monotonic() < end:
            line = self.proc.stdout.readline()
            if not line:
                raise AssertionError("the simulator did not start: %s" % lines)
            lines.append(line.strip())
            if line.strip() == "ready":
                break
        self.tcp_port = int(re.search(r"^tcp .*:(\d+)$", "\n".join(lines), re.M).group(1))
        self.control_port = int(re.search(r"^control .*:(\d+)$", "\n".join(lines), re.M).group(1))

    def control(self, *lines):
        """Sends each line; returns the answer lines of the last, without ok."""
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=HANG) as s:
            f = s.makefile("rw", newline="\n")
            answer = []
            for line in lines:
                f.write(line + "\n")
                f.flush()
                answer = []
                while True:
                    reply = f.readline()
                    if not reply:
                        raise AssertionError("the simulator closed its control channel")
                    reply = reply.rstrip("\r\n")
                    if reply == "ok":
                        break
                    if reply.startswith("err"):
                        raise AssertionError("simulator: %s: %s" % (line, reply))
                    answer.append(reply)
            return answer

    def frames(self):
        return [l.split(" ", 2)[2] for l in self.control("frames") if l.startswith("rx ")]

    def stop(self):
        self.proc.stdout.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Server:
    """The server on a free port of 127.0.0.1 (or the address given)."""

    def __init__(self, sim_port, *args, journal=None, listen="127.0.0.1:0", workdir=None, command=None,
                 env=None, expect_ready=True, host="127.0.0.1"):
        self.workdir = workdir or tempfile.mkdtemp(prefix="vn-srv-")
        self.journal = journal or os.path.join(self.workdir, "sales.journal")
        self.log_path = os.path.join(self.workdir, "server.out")
        self.host = host
        cmd = command or [os.environ["VN_SERVER"]]
        argv = [*cmd, "--tcp", "127.0.0.1:%d" % sim_port, "--listen", listen, "--journal", self.journal, *args]
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, env=env,
                                     stdin=subprocess.DEVNULL)
        self.port = None
        # A callable (method, path, status, headers, body) that checks every
        # response request() receives (openapi.Checker.check), or None.
        self.response_check = None
        if not expect_ready:
            return
        m = wait_for("the server to be ready", lambda: self._ready())
        self.port = int(m)

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("the server ended (%s): %s" % (self.proc.returncode, self.output()))
        text = self.output()
        m = re.search(r"listening http://[^:]+:(\d+)/", text)
        return m.group(1) if m and re.search(r"^ready$", text, re.M) else None

    def output(self):
        with open(self.log_path) as f:
            return f.read()

    def request(self, method, path, body=None, headers=None, timeout=HANG):
        """(status, headers, body bytes) of one request on a new connection."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        h = {"Host": "127.0.0.1:%d" % self.port}
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        headers = dict((k.lower(), v) for k, v in r.getheaders())
        check = getattr(self, "response_check", None)  # (request() also serves other clients' objects)
        if check:
            check(method, path, r.status, headers, data)
        return r.status, headers, data

    def get(self, path, **kw):
        status, _, data = self.request("GET", path, **kw)
        return status, json.loads(data) if data else None

    def post(self, path, body, **kw):
        status, _, data = self.request("POST", path, body=body, **kw)
        return status, json.loads(data) if data else None

    def wait_link(self, up=True):
        return wait_for("the link to be %s" % ("up" if up else "down"),
                        lambda: self.get("/api/v1/health")[1]["link"]["up"] == up)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class EventClient:
    """A raw-socket SSE client: the response head, then event blocks."""

    def __init__(self, port, last_event_id=None, rcvbuf=None, host="127.0.0.1", headers=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(HANG)
        self.sock.connect((host, port))
        h = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: text/event-stream\r\n" % port
        if last_event_id is not None:
            h += "Last-Event-ID: %s\r\n" % last_event_id
        for k, v in (headers or {}).items():
            h += "%s: %s\r\n" % (k, v)
        self.sock.sendall((h + "\r\n").encode())
        self.buf = b""
        self.status = None
        self.last_id = last_event_id

    def _fill(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("the server closed the event stream")
        self.buf += data
        return True

    def next_event(self, timeout=HANG):
        """(type, id, data) of the next event; comments are skipped."""
        end = time.monotonic() + timeout
        while True:
            if self.status is None and b"\r\n\r\n" in self.buf:
                head, self.buf = self.buf.split(b"\r\n\r\n", 1)
                self.status = int(head.split(b" ")[1])
            if self.status is not None:
                while b"\n\n" in self.buf:
                    block, self.buf = self.buf.split(b"\n\n", 1)
                    kind, eid, data = "message", None, ""
                    for line in block.decode().split("\n"):
                        if line.startswith("event: "):
                            kind = line[7:]
                        elif line.startswith("id: "):
                            eid = line[4:]
                        elif line.startswith("data: "):
                            data += line[6:]
                    if eid is not None:
                        self.last_id = eid
                    if data:
                        return kind, eid, json.loads(data)
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no event within %.0f s" % timeout)
            self._fill(left)

    def events_until(self, pred, timeout=HANG):
        got = []
        end = time.monotonic() + timeout
        while True:
            e = self.next_event(max(0.1, end - time.monotonic()))
            got.append(e)
            if pred(e):
                return got

    def close(self):
        self.sock.close()


def sales_of(server, after=0, limit=1000):
    status, body = server.get("/api/v1/sales?after=%d&limit=%d" % (after, limit))
    assert status == 200, (status, body)
    return body


def queue_sales(sim, n, layout="long"):
    """Queues n sales; returns the simulator's reply texts."""
    replies = []
    for i in range(n):
        line = sim.control("sale %s nozzle=0%d" % (layout, 1 + i % 4))[0]
        replies.append(line.split(" ", 2)[2])
    return replies


def tmpdir(prefix):
    d = tempfile.mkdtemp(prefix=prefix)
    return d, lambda: shutil.rmtree(d, ignore_errors=True)
