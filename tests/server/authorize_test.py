"""Authorisation with its limit, in one call: the preset and the
authorisation as one job (adjacent in the simulator's frame log, nothing
between them), the limit's unit held to the controller's setting
(--preset-unit), and JSON numbers and decimal texts with a point or a comma
taken alike. Every answer is checked against docs/openapi.json."""
import unittest

import openapi
from harness import Server, Simulator


class Authorize(unittest.TestCase):
    UNIT = "volume"

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-2", "--preset-unit", cls.UNIT)
        cls.server.wait_link(True)
        # Every answer as the API's description says it.
        cls.server.response_check = openapi.Checker().check

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.stop()

    def authorize(self, body, code="01"):
        self.sim.control("clear", "nozzle 1 state=L", "nozzle 2 state=L")
        status, answer = self.server.post("/api/v1/nozzles/%s/authorize" % code, body)
        return status, answer, [f for f in self.sim.frames() if f[:3] in ("(&M", "(&P", "(&U")], self.sim.frames()

    def test_the_limit_goes_as_a_preset_right_before_the_authorisation(self):
        other = "amount" if self.UNIT == "volume" else "volume"
        cases = [
            ({"limit": {self.UNIT: "20"}}, "(&P01000020F9)"),
            ({"limit": {self.UNIT: "20.00"}}, "(&P01000020F9)"),
            ({"limit": {self.UNIT: "20,00"}}, "(&P01000020F9)"),
            ({"limit": {self.UNIT: 20}}, "(&P01000020F9)"),
            ({"limit": {self.UNIT: 20.0}}, "(&P01000020F9)"),
        ]
        ids = []
        for body, preset in cases:
            with self.subTest(body=body):
                status, answer, commands, frames = self.authorize(body)
                self.assertEqual(status, 200, answer)
                self.assertEqual(commands, [preset, "(&M01A15)"])
                # Adjacent on the line: no poll, read or command between.
                i = frames.index(preset)
                self.assertEqual(frames[i + 1], "(&M01A15)", frames)
                self.assertEqual(answer["export"], "AutorizaAbast")
                self.assertIn(self.UNIT, answer["limit"])
                ids.append(answer["authorization"])
        self.assertEqual(len(set(ids)), len(ids), ids)
        # No limit: the authorisation alone.
        status, answer, commands, _ = self.authorize({})
        self.assertEqual((status, commands, answer["limit"]), (200, ["(&M01A15)"], None), answer)
        self.assertNotIn(answer["authorization"], ids)

    def test_a_limit_the_controller_would_misread_is_400_and_sends_nothing(self):
        other = "amount" if self.UNIT == "volume" else "volume"
        cases = [
            ({"limit": {other: "50.00"}}, "limit in the wrong unit"),
            ({"limit": {}}, "bad limit"),
            ({"limit": {self.UNIT: "20", other: "50"}}, "bad limit"),
            ({"limit": {"litres": "20"}}, "bad limit"),
            ({"limit": "20"}, "bad limit"),
            ({"limit": {self.UNIT: "0"}}, "bad limit"),
            ({"limit": {self.UNIT: "-5"}}, "bad limit"),
            ({"limit": {self.UNIT: "1.234,5"}}, "bad limit"),
            ({"limit": {self.UNIT: "20,0,0"}}, "bad limit"),
            ({"limit": {self.UNIT: 1e30}}, "bad limit"),
            ({"limit": {self.UNIT: True}}, "bad limit"),
            ({"limit": {self.UNIT: "1234567"}}, "preset would not be sent"),
            ({"limit": {self.UNIT: "12345.67"}}, "preset would not be sent"),
            ({"limit": {self.UNIT: "20"}, "extra": 1}, "unknown field"),
        ]
        for body, error in cases:
            with self.subTest(body=body):
                status, answer, commands, _ = self.authorize(body)
                self.assertEqual((status, answer["error"]), (400, error), answer)
                self.assertEqual(commands, [])

    def test_a_preset_refused_is_not_followed_by_the_authorisation(self):
        self.sim.control("clear", "refuse preset b")
        status, answer = self.server.post("/api/v1/nozzles/01/authorize", {"limit": {self.UNIT: "20"}})
        self.assertEqual((status, answer.get("refusal")), (409, "b"), answer)
        self.assertEqual([f for f in self.sim.frames() if f.startswith("(&M")], [])


class AuthorizeAmounts(Authorize):
    UNIT = "amount"


if __name__ == "__main__":
    unittest.main()
