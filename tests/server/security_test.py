"""The server as an adversary meets it: malformed and oversized requests,
slow clients, path escapes, foreign hosts and origins, commands without a
JSON body, ambiguous bodies and unknown parameters, `call` arguments that
would carry a frame of their own or reach a nozzle outside --nozzles, and
the token on an address other than 127.0.0.1. Every refusal has its
status, a JSON reason, and a line in the server's log; a refused command
sends nothing to the controller (the simulator's frame log says so)."""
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


def sent_frames():
    """Every frame but the server's own polls and reads."""
    return [f for f in sim.frames() if not f.startswith(("(&S", "(&V", "(&L", "(&A", "(&T"))]


def post_raw(path, body, headers=None):
    h = {"Content-Type": "application/json"}
    h.update(headers or {})
    status, hd, data = server.request("POST", path, body=body, headers=h)
    return status, hd, json.loads(data)


class Bodies(unittest.TestCase):
    """A body is one JSON object and nothing else; a query parameter no
    route takes is refused on every route, commands included."""

    def setUp(self):
        sim.control("clear")

    def test_ambiguous_bodies_are_400_and_send_nothing(self):
        cases = [
            ("/api/v1/nozzles/02/preset", b'{"value":"50","value":"99"}', "the field value twice"),
            ("/api/v1/nozzles/02/price", b'{"price":"5.799","decimals":3,"decimals":2}', "the field decimals twice"),
            ("/api/v1/call/AutorizaAbast", b'{"args":["01"],"args":["02"]}', "the field args twice"),
            ("/api/v1/nozzles/02/preset", b'{"value":"50"}\x00', "a NUL byte at offset 14"),
            ("/api/v1/nozzles/02/authorize", b'{}\x00', "a NUL byte at offset 2"),
            ("/api/v1/nozzles/02/preset", b'{"value":"50"} x', "not one JSON value (nothing may follow it)"),
            ("/api/v1/nozzles/02/authorize", b'{}{}', "not one JSON value (nothing may follow it)"),
        ]
        for path, body, detail in cases:
            with self.subTest(path=path, body=body):
                status, _, data = post_raw(path, body)
                self.assertEqual((status, data["error"], data["detail"]), (400, "body is not a JSON object", detail))
        self.assertEqual(sent_frames(), [])

    def test_unknown_query_parameters_are_400_on_every_route(self):
        cases = [
            ("POST", "/api/v1/nozzles/02/authorize?force=1&dry_run=1", "{}"),
            ("POST", "/api/v1/nozzles/02/preset?value=99", '{"value":"50"}'),
            ("POST", "/api/v1/call/AutorizaAbast?x=1", '{"args":["02"]}'),
            ("GET", "/api/v1/nozzles/02/totals?kind=L", None),
            ("GET", "/api/v1/nozzles/02/price?now=1", None),
            ("GET", "/api/v1/forecourt?x=1", None),
            ("GET", "/api/v1/sales?after=0&colour=red", None),
            ("GET", "/index.html?v=2", None),
        ]
        for method, path, body in cases:
            with self.subTest(method=method, path=path):
                status, _, data = server.request(method, path, body=body,
                                                 headers={"Content-Type": "application/json"})
                self.assertEqual((status, json.loads(data)["error"]), (400, "unknown parameter"), data)
        self.assertEqual(sent_frames(), [])
        # The same command without its parameters goes through.
        status, _, data = post_raw("/api/v1/nozzles/02/authorize", "{}")
        self.assertEqual(status, 200, data)
        self.assertEqual(sent_frames(), ["(&M02A16)"])

    def test_options_is_405_with_the_methods_of_its_path(self):
        for path, allow in [("/api/v1/nozzles/01/price", "GET, POST"), ("/api/v1/nozzles/01/authorize", "POST"),
                            ("/api/v1/health", "GET"), ("/api/v1/call/Ver", "POST"), ("/", "GET")]:
            with self.subTest(path):
                status, h, data = server.request("OPTIONS", path)
                self.assertEqual(status, 405, data)
                self.assertEqual(h.get("allow"), allow)
                self.assertNotIn("access-control-allow-origin", h)
        # Every 405 says what the path takes.
        for method, path, allow in [("PUT", "/api/v1/nozzles/01/price", "GET, POST"),
                                    ("DELETE", "/api/v1/sales", "GET"), ("GET", "/api/v1/call/Ver", "POST")]:
            with self.subTest(method=method, path=path):
                status, h, _ = server.request(method, path, body="{}", headers={"Content-Type": "application/json"})
                self.assertEqual((status, h.get("allow")), (405, allow))


class Call(unittest.TestCase):
    """`call` takes nothing from outside that the library would pass into a
    frame unchecked: texts are printable ASCII without a delimiter and no
    longer than the export takes, nozzles are those of --nozzles (1-2
    here), and only the families of reads, commands and records are
    served."""

    def setUp(self):
        sim.control("refuse off", "clear")

    def test_arguments_that_would_carry_a_frame_of_their_own_send_nothing(self):
        cases = [
            ("SetPreset", ["01)(&I)("]),
            ("STRefAltPreco", ["01001239)(&I)("]),
            ("SetAlteraPreco", ["01)(&I"]),
            ("CobPreset", ["01(&I)"]),
            ("AutorizaAbast", ["01)(&I)("]),
            ("VB_SetPrice", ["01", "1)(I"]),
            ("VB_PresetPump", ["01", "(&I)"]),
            ("PresetId", ["01", "TAG)(&I)(", 0, 0, 50, 1]),
            ("LeSTEncerrante", ["(", "01"]),
            ("ConsultaEncerrante", ["(", "01"]),
            ("GetEncerrante", ["01", 40]),
            ("GetEncerrante", ["01", "40"]),
            ("GetEncerrante", ["01", "0x29"]),
            ("GetEncerrante", ["01", "')'"]),
            ("GetEncerrante", ["01", 1]),
            ("RefEncerrante", ["01", 255, 8]),
            ("CobLeEnc", ["Nozzle=01,Kind=)"]),
            ("AutorizaAbast", ["0\x01"]),
            ("SetPreset", ["01000050\r\n"]),
            ("SetPreset", ["01\u00e9"]),
            ("XH_Test", [")"]),
        ]
        for name, args in cases:
            with self.subTest(name=name, args=args):
                status, body = server.post("/api/v1/call/" + name, {"args": args})
                self.assertEqual((status, body["error"]), (400, "argument refused"), body)
        self.assertEqual(sent_frames(), [])

    def test_texts_longer_than_the_export_takes_send_nothing(self):
        for name, args in [("SetPreset", ["010000501"]), ("STRefAltPreco", ["010012399"]),
                           ("SetAlteraPreco", ["0112345"]), ("VB_SetPrice", ["01", "12345"]),
                           ("PresetId", ["01", "T" * 17, 0, 0, 50, 1]), ("AutorizaAbast", ["011"])]:
            with self.subTest(name=name, args=args):
                status, body = server.post("/api/v1/call/" + name, {"args": args})
                self.assertEqual((status, body["error"]), (400, "argument refused"), body)
                self.assertIn("at most" if name != "AutorizaAbast" else "not a nozzle code", body["detail"])
        self.assertEqual(sent_frames(), [])

    def test_nozzles_outside_the_forecourt_send_nothing(self):
        for name, args in [("AutorizaAbast", ["05"]), ("AutorizaAbast", ["03"]), ("LePPL2", [5]), ("LePPL2", ["3"]),
                           ("SetPrice", [5, 1.5, 3]), ("SetPreset", ["05000050"]), ("STRefAltPreco", ["03001239"]),
                           ("CobLeEnc", ["Nozzle=05,Kind=L"]), ("GetEncerranteValor", [3]),
                           ("ConsultaEncerrante", ["L", "05"]), ("VB_SetState", ["05", "A"])]:
            with self.subTest(name=name, args=args):
                status, body = server.post("/api/v1/call/" + name, {"args": args})
                self.assertEqual((status, body["error"]), (400, "argument refused"), body)
                self.assertRegex(body["detail"], r"not on this forecourt|not a nozzle")
        self.assertEqual(sent_frames(), [])

    def test_checked_arguments_still_go_through(self):
        try:
            for name, args, sent in [("SetPreset", ["01000050"], "(&P01000050"),
                                     ("STRefAltPreco", ["02001239"], "(&U02001239"),
                                     ("AutorizaAbast", ["02"], "(&M02A"), ("LePPL2", [2], "(&T02"),
                                     ("GetEncerrante", ["02", "$"], "(&T02$"), ("GetEncerrante", ["02", 76], "(&T02L")]:
                with self.subTest(name=name, args=args):
                    sim.control("clear")
                    status, body = server.post("/api/v1/call/" + name, {"args": args})
                    self.assertEqual(status, 200, body)
                    self.assertTrue(any(f.startswith(sent) for f in sim.frames()), sim.frames())
        finally:
            server.post("/api/v1/nozzles/02/price", {"price": "4.002"})

    def test_only_reads_commands_and_records_are_served(self):
        for name, args in [("TxRxSerial", ["(&I)", 1000]), ("C_SendReceiveText", ["(&I)"]), ("Incrementa", []),
                           ("LeAbFix", []), ("FechaSocket", []), ("SetClock", ["010125"]), ("ConfigFid", ["01", 1]),
                           ("FidAciona", ["01", 1, 1]), ("LeEvento", [1, 1])]:
            with self.subTest(name=name):
                status, body = server.post("/api/v1/call/" + name, {"args": args})
                self.assertEqual((status, body["error"]), (403, "export not served"), body)
        self.assertEqual(sent_frames(), [])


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

    def test_bytes_that_are_not_utf8_are_answered_and_the_server_lives(self):
        # A refusal quotes the path; a byte that is not UTF-8 there once
        # ended the server (its JSON writer threw).
        host = ("Host: 127.0.0.1:%d\r\n" % server.port).encode()
        body = b'{"\xc2x":"\xff"}'
        for data, status in [(b"GET /index.\xc2tml HTTP/1.1\r\n" + host + b"\r\n", 404),
                             (b"GET /api/v1/nozzles/\xff\xfe/totals HTTP/1.1\r\n" + host + b"\r\n", 400),
                             (b"POST /api/v1/call/Ver HTTP/1.1\r\n" + host + b"Content-Type: application/json\r\n" +
                              b"Content-Length: %d\r\n\r\n" % len(body) + body, 400)]:
            with self.subTest(data=data):
                got, body = raw(server.port, data, wait_close=False)
                self.assertEqual(got, status, body)
                self.assertIn("error", json.loads(body))
        self.assertEqual(server.get("/api/v1/health")[0], 200)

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
        os.chmod(os.path.join(d, "short"), 0o600)
        s = Server(sim.tcp_port, "--token-file", os.path.join(d, "short"), listen="127.0.0.2:0", expect_ready=False)
        self.assertEqual(s.proc.wait(HANG), 2)
        s.stop()
        clean()

    def test_a_token_file_others_can_read_is_refused_with_the_reason(self):
        d, clean = tmpdir("vn-token-")
        path = os.path.join(d, "token")
        with open(path, "w") as f:
            f.write("k3Y-" + os.urandom(12).hex() + "\n")
        try:
            for mode, shown in [(0o644, "644"), (0o640, "640"), (0o604, "604"), (0o620, "620")]:
                with self.subTest(mode=oct(mode)):
                    os.chmod(path, mode)
                    s = Server(sim.tcp_port, "--token-file", path, listen="127.0.0.2:0", expect_ready=False)
                    self.assertEqual(s.proc.wait(HANG), 2)
                    s.stop()
                    self.assertIn("can be read or written by others (mode %s)" % shown, s.output())
                    self.assertIn("chmod 600", s.output())
        finally:
            clean()

    def test_every_api_request_on_another_address_carries_the_token(self):
        d, clean = tmpdir("vn-token-")
        token = "k3Y-" + os.urandom(12).hex()
        path = os.path.join(d, "token")
        with open(path, "w") as f:
            f.write(token + "\n")
        os.chmod(path, 0o600)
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


class TrustedOrigins(unittest.TestCase):
    """--allow-origin: the pages of exactly those origins get CORS answers,
    their preflights included, and only with the token; any other origin,
    one that only shares a prefix or differs in scheme or port included, is
    refused as before and sends nothing."""
    POS = "https://pos.example.com"
    TILL = "http://127.0.0.1:9000"

    @classmethod
    def setUpClass(cls):
        cls.dir, cls.clean = tmpdir("vn-origin-")
        cls.token = "k3Y-" + os.urandom(12).hex()
        path = os.path.join(cls.dir, "token")
        with open(path, "w") as f:
            f.write(cls.token + "\n")
        os.chmod(path, 0o600)
        # One origin from the config file (as its URL may be written), one
        # from the command line: the two add up.
        conf = os.path.join(cls.dir, "server.conf")
        with open(conf, "w") as f:
            f.write("allow-origin = HTTPS://Pos.Example.com:443/\ntoken-file = %s\n" % path)
        cls.sim = Simulator()
        cls.server = Server(cls.sim.tcp_port, "--config", conf, "--allow-origin", cls.TILL, "--nozzles", "1")
        wait_for("the link", lambda: cls.server.get("/api/v1/health", headers=cls.auth())[1]["link"]["up"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()
        cls.clean()

    @classmethod
    def auth(cls):
        return {"Authorization": "Bearer " + cls.token}

    def ask(self, method, path, origin, token, extra=None):
        h = {"Origin": origin, "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors"}
        if token:
            h.update(self.auth())
        if method == "POST":
            h["Content-Type"] = "application/json"
        h.update(extra or {})
        status, hd, data = self.server.request(method, path, body="{}" if method == "POST" else None, headers=h)
        return status, hd, data

    def preflight(self, origin, method="POST", path="/api/v1/nozzles/01/authorize"):
        return self.server.request("OPTIONS", path, headers={
            "Origin": origin, "Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "cors",
            "Access-Control-Request-Method": method,
            "Access-Control-Request-Headers": "authorization,content-type"})

    def test_an_allowed_origin_with_the_token_is_answered_with_cors(self):
        for origin in [self.POS, self.TILL]:
            with self.subTest(origin=origin):
                status, h, data = self.preflight(origin)
                self.assertEqual(status, 204, data)
                self.assertEqual(h.get("access-control-allow-origin"), origin)
                self.assertIn("POST", h.get("access-control-allow-methods", ""))
                allowed = h.get("access-control-allow-headers", "").lower()
                self.assertIn("authorization", allowed)
                self.assertIn("content-type", allowed)
                self.assertIn("origin", h.get("vary", "").lower())
                self.sim.control("clear")
                status, h, data = self.ask("POST", "/api/v1/nozzles/01/authorize", origin, True)
                self.assertEqual(status, 200, data)
                self.assertEqual(h.get("access-control-allow-origin"), origin)
                self.assertIn("(&M01A15)", self.sim.frames())
                status, h, data = self.ask("GET", "/api/v1/health", origin, True)
                self.assertEqual((status, h.get("access-control-allow-origin")), (200, origin))
        # The event stream's head carries them too.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=HANG) as s:
            s.sendall(("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: %s\r\n"
                       "Authorization: Bearer %s\r\n\r\n" % (self.server.port, self.POS, self.token)).encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(4096)
                self.assertTrue(chunk, head)
                head += chunk
        self.assertIn(b" 200 ", head.split(b"\r\n")[0])
        self.assertIn(b"Access-Control-Allow-Origin: " + self.POS.encode(), head)

    def test_an_allowed_origin_without_the_token_is_refused_and_told_why(self):
        self.sim.control("clear")
        for method, path in [("GET", "/api/v1/health"), ("GET", "/api/v1/events"),
                             ("POST", "/api/v1/nozzles/01/authorize")]:
            for extra in [{}, {"Authorization": "Bearer wrong-" + self.token}]:
                with self.subTest(method=method, path=path, extra=extra):
                    status, h, data = self.ask(method, path, self.POS, False, extra)
                    self.assertEqual(status, 401, data)
                    # Readable by the page: it can say "token required".
                    self.assertEqual(h.get("access-control-allow-origin"), self.POS)
                    self.assertIn(json.loads(data)["error"], ("token required", "wrong token"))
        self.assertEqual(command_frames_of(self.sim), [])

    def test_other_origins_are_refused_as_before(self):
        others = [
            "http://evil.example",
            "null",
            "https://pos.example.com.evil.net",  # shares the allowed origin as a prefix
            "https://pos.example.co",            # is a prefix of it
            "https://pos.example.com:8443",      # another port
            "http://pos.example.com",            # another scheme
            "https://pos.example.com/",          # not as a browser sends it
            "HTTPS://POS.EXAMPLE.COM",
            "http://127.0.0.1:90000",
            "http://127.0.0.1:900",
            "https://pos.example.com, http://evil.example",
        ]
        self.sim.control("clear")
        for origin in others:
            with self.subTest(origin=origin):
                status, h, data = self.preflight(origin)
                self.assertIn(status, (403, 405), data)
                self.assertNotIn("access-control-allow-origin", h)
                for method, path in [("GET", "/api/v1/health"), ("POST", "/api/v1/nozzles/01/authorize")]:
                    status, h, data = self.ask(method, path, origin, True)
                    self.assertEqual((status, json.loads(data)["error"]), (403, "cross-origin request refused"))
                    self.assertNotIn("access-control-allow-origin", h)
        # The page's own files are not for other origins, allowed or not.
        status, h, _ = self.ask("GET", "/", self.POS, True)
        self.assertEqual(status, 403)
        self.assertNotIn("access-control-allow-origin", h)
        self.assertEqual(command_frames_of(self.sim), [])

    def test_allow_origin_needs_a_token_file_and_an_origin(self):
        cases = [
            (["--allow-origin", self.POS], "needs --token-file"),
            (["--allow-origin", "https://pos.example.com/till", "--token-file", os.path.join(self.dir, "token")],
             "takes http://HOST[:PORT]"),
            (["--allow-origin", "ftp://pos.example.com", "--token-file", os.path.join(self.dir, "token")],
             "takes http://HOST[:PORT]"),
            (["--allow-origin", "pos.example.com", "--token-file", os.path.join(self.dir, "token")],
             "takes http://HOST[:PORT]"),
            (["--allow-origin", "https://user@pos.example.com", "--token-file", os.path.join(self.dir, "token")],
             "takes http://HOST[:PORT]"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                s = Server(self.sim.tcp_port, *args, expect_ready=False)
                self.assertEqual(s.proc.wait(HANG), 2, s.output())
                s.stop()
                self.assertIn(said, s.output())


def command_frames_of(sim):
    return [f for f in sim.frames() if f[:3] in ("(&M", "(&U", "(&P")]


if __name__ == "__main__":
    unittest.main(verbosity=2)
