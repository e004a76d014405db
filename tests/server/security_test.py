"""The server as an adversary meets it: malformed and oversized requests,
slow clients, path escapes, foreign hosts and origins, commands without a
JSON body, and the token on an address other than 127.0.0.1. Every refusal
has its status, a JSON reason, and a line in the server's log; a refused
command sends nothing to the controller."""
import json
import os
import re
import socket
import subprocess
import time
import unittest

from harness import HANG, Server, Simulator, tmpdir, wait_for

sim = server = None


def setUpModule():
    global sim, server
    sim = Simulator()
    server = Server(sim.tcp_port, "--nozzles", "1-2", "--deadline", "2")
    server.wait_link(True)


def tearDownModule():
    server.stop()
    sim.stop()


def raw(port, data, host="127.0.0.1", wait_close=True):
    """Sends bytes on a new connection; returns (status or None, body) once
    the server has answered (and, with wait_close, closed)."""
    with socket.create_connection((host, port), timeout=HANG) as s:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
            if not wait_close and b"\r\n\r\n" in got:
                head = got.split(b"\r\n\r\n", 1)[0]
                m = re.search(rb"content-length: (\d+)", head, re.I)
                if m and len(got.split(b"\r\n\r\n", 1)[1]) >= int(m.group(1)):
                    break
    if not got:
        return None, b""
    head, _, body = got.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), body


def command_frames():
    return [f for f in sim.frames() if f[:3] in ("(&M", "(&U", "(&P")]


class Malformed(unittest.TestCase):
    def test_malformed_requests_are_400(self):
        host = ("Host: 127.0.0.1:%d\r\n" % server.port).encode()
        for data in [b"GARBAGE\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"GET /api/v1/health HTTP/1.1\r\nBad Header\r\n\r\n",
                     b"GET /api/v1/health HTTP/1.1\r\n" + host + b"Content-Length: x\r\n\r\n",
                     b"GET /\x01 HTTP/1.1\r\n" + host + b"\r\n"]:
            with self.subTest(data=data):
                status, body = raw(server.port, data)
                self.assertEqual(status, 400, body)
                self.assertEqual(json.loads(body)["error"], "malformed request")

    def test_oversized_bodies_and_headers(self):
        host = ("Host: 127.0.0.1:%d\r\n" % server.port).encode()
        status, body = raw(server.port, b"POST /api/v1/nozzles/01/authorize HTTP/1.1\r\n" + host +
                           b"Content-Type: application/json\r\nContent-Length: 20000\r\n\r\n" + b" " * 20000)
        self.assertEqual((status, json.loads(body)["error"]), (413, "body too large"))
        status, body = raw(server.port, b"GET /api/v1/health HTTP/1.1\r\n" + host + b"X-Big: " + b"a" * 10000 +
                           b"\r\n\r\n")
        self.assertEqual((status, json.loads(body)["error"]), (431, "headers too large"))
        self.assertEqual(command_frames(), [])

    def test_a_slow_client_is_answered_408_and_dropped_at_the_deadline(self):
        with socket.create_connection(("127.0.0.1", server.port), timeout=HANG) as s:
            s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1")
            got = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk
        self.assertTrue(got.startswith(b"HTTP/1.1 408"), got)
        # A connection that sends nothing is closed without an answer.
        with socket.create_connection(("127.0.0.1", server.port), timeout=HANG) as s:
            self.assertEqual(s.recv(4096), b"")

    def test_path_escapes(self):
        for path in ["/../etc/passwd", "/%2e%2e/etc/passwd", "/..%2fetc%2fpasswd", "/%2E%2E%5Cwindows",
                     "/a/../index.html", "/\\..\\index.html", "//etc/passwd", "/api/v1/../v1/health",
                     "/api/v1/nozzles/%2e%2e/authorize"]:
            with self.subTest(path):
                status, body = raw(server.port, ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                                                 % (path, server.port)).encode())
                self.assertEqual(status, 400, body)
                self.assertEqual(json.loads(body)["error"], "path refused")


class Origins(unittest.TestCase):
    def setUp(self):
        sim.control("clear")

    def post(self, headers, body="{}", path="/api/v1/nozzles/01/authorize"):
        h = {"Content-Type": "application/json"}
        h.update(headers)
        status, _, data = server.request("POST", path, body=body, headers=h)
        return status, json.loads(data)

    def test_commands_from_another_origin_are_refused_and_send_nothing(self):
        cases = [
            ({"Origin": "http://evil.example"}, 403, "cross-origin request refused"),
            ({"Origin": "null"}, 403, "cross-origin request refused"),
            ({"Origin": "http://127.0.0.1:1"}, 403, "cross-origin request refused"),
            ({"Sec-Fetch-Site": "cross-site"}, 403, "cross-origin request refused"),
            ({"Sec-Fetch-Site": "same-site"}, 403, "cross-origin request refused"),
            ({"Host": "evil.example:%d" % server.port}, 403, "host not allowed"),
            ({"Host": "evil.example"}, 403, "host not allowed"),
            ({"Content-Type": "text/plain"}, 415, "a command takes a JSON body"),
            ({"Content-Type": "application/x-www-form-urlencoded"}, 415, "a command takes a JSON body"),
            ({"Content-Type": "multipart/form-data; boundary=x"}, 415, "a command takes a JSON body"),
        ]
        for headers, status, error in cases:
            with self.subTest(headers=headers):
                s, body = self.post(headers)
                self.assertEqual((s, body["error"]), (status, error))
        self.assertEqual(command_frames(), [])
        # The same command from the page's own origin goes through.
        s, body = self.post({"Origin": "http://127.0.0.1:%d" % server.port, "Sec-Fetch-Site": "same-origin"})
        self.assertEqual(s, 200, body)
        self.assertIn("(&M01A15)", command_frames())

    def test_a_preflight_is_not_answered(self):
        status, h, data = server.request("OPTIONS", "/api/v1/nozzles/01/authorize",
                                         headers={"Origin": "http://evil.example",
                                                  "Access-Control-Request-Method": "POST"})
        self.assertIn(status, (403, 405))
        self.assertNotIn("access-control-allow-origin", h)

    def test_a_request_without_host_is_400(self):
        status, body = raw(server.port, b"GET /api/v1/health HTTP/1.0\r\n\r\n")
        self.assertEqual((status, json.loads(body)["error"]), (400, "no Host header"))

    def test_every_refusal_is_logged_with_status_and_reason(self):
        self.post({"Origin": "http://evil.example"})
        wait_for("the log line", lambda: re.search(
            r"refused 403 POST /api/v1/nozzles/01/authorize from 127\.0\.0\.1:\d+: cross-origin request refused "
            r"\(Origin http://evil\.example\)", server.output()))


class Token(unittest.TestCase):
    def test_another_address_needs_a_token_file(self):
        s = Server(sim.tcp_port, listen="127.0.0.2:0", expect_ready=False)
        self.assertEqual(s.proc.wait(HANG), 2)
        self.assertIn("needs --token-file", s.output())
        s.stop()
        d, clean = tmpdir("vn-token-")
        with open(os.path.join(d, "short"), "w") as f:
            f.write("abc\n")
        s = Server(sim.tcp_port, "--token-file", os.path.join(d, "short"), listen="127.0.0.2:0", expect_ready=False)
        self.assertEqual(s.proc.wait(HANG), 2)
        s.stop()
        clean()

    def test_every_api_request_on_another_address_carries_the_token(self):
        d, clean = tmpdir("vn-token-")
        token = "k3Y-" + os.urandom(12).hex()
        path = os.path.join(d, "token")
        with open(path, "w") as f:
            f.write(token + "\n")
        # Its own controller: two servers never share one link.
        own = Simulator()
        s = Server(own.tcp_port, "--token-file", path, "--nozzles", "1", listen="127.0.0.2:0", host="127.0.0.2")
        try:
            good = {"Authorization": "Bearer " + token, "Host": "127.0.0.2:%d" % s.port}
            wait_for("the link", lambda: s.get("/api/v1/health", headers=good)[1]["link"]["up"])
            for headers, status in [({}, 401), ({"Authorization": "Bearer wrong"}, 401),
                                    ({"Authorization": token}, 401), ({"Authorization": "Basic " + token}, 401),
                                    ({"Authorization": "Bearer " + token + "x"}, 401)]:
                with self.subTest(headers=headers):
                    h = {"Host": "127.0.0.2:%d" % s.port}
                    h.update(headers)
                    for method, p in [("GET", "/api/v1/health"), ("GET", "/api/v1/events"),
                                      ("POST", "/api/v1/nozzles/01/authorize")]:
                        st, hd, data = s.request(method, p, body="{}" if method == "POST" else None,
                                                 headers=dict(h, **{"Content-Type": "application/json"}))
                        self.assertEqual(st, status, (method, p, data))
                        self.assertIn("bearer", hd.get("www-authenticate", "").lower())
            own.control("clear")
            st, body = s.post("/api/v1/nozzles/01/authorize", {}, headers=good)
            self.assertEqual(st, 200, body)
            self.assertIn("(&M01A15)", own.frames())
            # With the token, another origin is still refused.
            st, body = s.post("/api/v1/nozzles/01/authorize", {}, headers=dict(good, Origin="http://evil.example"))
            self.assertEqual(st, 403)
            # The page's files hold no data: served without the token.
            st, _, data = s.request("GET", "/", headers={"Host": "127.0.0.2:%d" % s.port})
            self.assertEqual(st, 200)
        finally:
            s.stop()
            own.stop()
            clean()


if __name__ == "__main__":
    unittest.main(verbosity=2)
