"""Liveness and alarms: a controller that goes silent on a link that stays
up, one that is taken by another program (the link opened again and again),
a sale whose counters do not follow. Each is asserted in /health (status,
reason, alarms), in the forecourt (stale nozzles) and as "alarm" events,
and bounded by the polls the simulator received, never by the clock."""
import unittest

from harness import EventClient, Server, Simulator, sales_of, wait_for


def health(server):
    status, h = server.get("/api/v1/health")
    assert status == 200, (status, h)
    return h


def kinds(h):
    return [a["kind"] for a in h["alarms"]]


def status_polls(sim):
    return sim.frames().count("(&S)")


class Liveness(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.server = Server(self.sim.tcp_port, "--nozzles", "1-2")
        self.addCleanup(self.sim.stop)
        self.addCleanup(self.server.stop)
        self.server.wait_link(True)
        wait_for("an answered poll", lambda: health(self.server)["poller"]["last_answer_at"])

    def test_a_silent_controller_is_degraded_within_two_polls_and_ok_again_after_one(self):
        h = health(self.server)
        self.assertEqual((h["status"], h["reason"], h["alarms"]), ("ok", None, []))
        events = EventClient(self.server.port)
        self.addCleanup(events.close)
        events.events_until(lambda e: e[0] == "forecourt")
        self.sim.control("silent on", "clear")
        h = wait_for("health degraded", lambda: (lambda h: h if h["status"] == "degraded" else None)(
            health(self.server)))
        # The status polls the controller got since it went silent: the
        # first one not answered is enough.
        self.assertLessEqual(status_polls(self.sim), 2, self.sim.frames())
        self.assertEqual(kinds(h), ["controller_silent"])
        self.assertTrue(h["link"]["up"], h)
        self.assertIn("does not answer the status poll", h["reason"])
        self.assertGreaterEqual(h["poller"]["failed_in_a_row"], 1)
        alarm = events.events_until(lambda e: e[0] == "alarm")[-1][2]
        self.assertEqual((alarm["kind"], alarm["active"]), ("controller_silent", True), alarm)
        # The nozzles keep their last reading, marked stale with its age.
        nozzles = self.server.get("/api/v1/forecourt")[1]["nozzles"]
        self.assertEqual([(n["stale"], n["state"]) for n in nozzles], [(True, "free")] * 2)
        self.assertTrue(all(isinstance(n["age_seconds"], int) and n["age_seconds"] >= 0 for n in nozzles))

        self.sim.control("silent off", "clear")
        wait_for("health ok", lambda: health(self.server)["status"] == "ok")
        self.assertLessEqual(status_polls(self.sim), 2, self.sim.frames())
        h = health(self.server)
        self.assertEqual((h["alarms"], h["reason"], h["poller"]["failed_in_a_row"]), ([], None, 0))
        cleared = events.events_until(lambda e: e[0] == "alarm")[-1][2]
        self.assertEqual((cleared["kind"], cleared["active"]), ("controller_silent", False), cleared)
        nozzles = self.server.get("/api/v1/forecourt")[1]["nozzles"]
        self.assertEqual([(n["stale"], n["age_seconds"]) for n in nozzles], [(False, None)] * 2)

    def test_a_link_opened_again_and_again_is_another_owner_until_it_settles(self):
        for i in range(1, 4):
            self.sim.control("drop now")
            wait_for("reconnect %d" % i, lambda: health(self.server)["link"]["reconnects"] >= i and
                     health(self.server)["link"]["up"])
            h = health(self.server)
            self.assertEqual("another_owner" in kinds(h), i >= 3, (i, h))
        self.assertEqual(h["status"], "degraded")
        self.assertIn("another program", [a for a in h["alarms"] if a["kind"] == "another_owner"][0]["text"])
        # Five polls answered in a row settle the line.
        self.sim.control("clear")
        wait_for("the line settled", lambda: "another_owner" not in kinds(health(self.server)))
        self.assertGreaterEqual(status_polls(self.sim), 5, self.sim.frames())
        self.assertEqual(health(self.server)["status"], "ok")

    def test_a_link_down_is_an_alarm_until_it_is_up(self):
        events = EventClient(self.server.port)
        self.addCleanup(events.close)
        events.events_until(lambda e: e[0] == "forecourt")
        self.sim.control("drop now")
        # The alarm goes out just before the "link" event it goes with.
        got = events.events_until(lambda e: e[0] == "link" and e[2]["up"])
        alarms = [(d["kind"], d["active"]) for t, _, d in got if t == "alarm"]
        self.assertEqual(alarms, [("link_down", True), ("link_down", False)], got)
        links = [d["up"] for t, _, d in got if t == "link"]
        self.assertEqual(links, [False, True], got)

    def test_a_continuity_gap_stands_until_a_sale_follows_in_order(self):
        self.sim.control("sale long nozzle=01 volume=10000 totalizer=100000")
        wait_for("sale 1", lambda: len(sales_of(self.server)["sales"]) == 1)
        self.sim.control("sale long nozzle=01 volume=10000 totalizer=900000")
        wait_for("the gap", lambda: "continuity_gap" in kinds(health(self.server)))
        h = health(self.server)
        self.assertEqual(h["status"], "degraded")
        self.assertTrue(h["reason"].startswith("sale 2: gap"), h["reason"])
        self.sim.control("sale long nozzle=01 volume=10000 totalizer=910000")
        wait_for("sale 3", lambda: len(sales_of(self.server)["sales"]) == 3)
        self.assertEqual(sales_of(self.server)["sales"][2]["continuity"], "ok")
        self.assertNotIn("continuity_gap", kinds(health(self.server)))


if __name__ == "__main__":
    unittest.main()
