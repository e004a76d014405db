"""The forecourt page in a real browser: headless Chromium driven by
Selenium (Debian's chromium, chromium-driver, python3-selenium). It sees one
tile per nozzle, a fuelling rise and finish, the sale appear in the list
once stored (the simulator's fuelling: preset, authorise, lift, the display
rising, the hang-up's sale); it presses authorise (confirmed) and the
simulator's frame log shows the command; it sees a price change refused
while the nozzle fuels, named; a silent controller turns the status badge
red and lists its alarm within two polls, and green again. A screenshot of the page
is written to VN_SCREENSHOT (default: forecourt.png in the working folder).

Chromium is found on PATH (chromium, chromium-browser) or at VN_CHROMIUM;
its driver at VN_CHROMEDRIVER or on PATH (chromedriver)."""
import os
import shutil
import sys
import tempfile
import time
import unittest

from harness import HANG, Server, Simulator, sales_of, wait_for

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:  # the set-up installs it; without it there is nothing to drive
    webdriver = None


def find_browser():
    for name in [os.environ.get("VN_CHROMIUM"), "chromium", "chromium-browser"]:
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class Page(unittest.TestCase):
    NOZZLES = 4

    @classmethod
    def setUpClass(cls):
        # Installed by the set-up: missing, the test fails rather than pass unseen.
        if not webdriver:
            raise AssertionError("python3-selenium is not installed (scripts/setup.sh installs it)")
        if not find_browser():
            raise AssertionError("chromium is not on PATH, and VN_CHROMIUM does not name it")
        cls.sim = Simulator()
        cls.sim.control("nozzle 1 price=5799")
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-%d" % cls.NOZZLES, "--poll", "1")
        cls.server.wait_link(True)
        cls.profile = tempfile.mkdtemp(prefix="vn-chromium-")
        o = webdriver.ChromeOptions()
        o.binary_location = find_browser()
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + cls.profile, "--window-size=1280,860"]:
            o.add_argument(flag)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        driver = os.environ.get("VN_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
        cls.browser = webdriver.Chrome(service=Service(driver), options=o)
        cls.browser.set_page_load_timeout(HANG)
        cls.browser.get("http://127.0.0.1:%d/" % cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        cls.sim.stop()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def js(self, script):
        return self.browser.execute_script(script)

    def tile_text(self, code, part):
        return self.js("const t = document.querySelector('.tile[data-code=\"%s\"] .%s'); return t ? t.textContent : null"
                       % (code, part))

    def test_1_one_tile_per_nozzle_and_the_link(self):
        wait_for("the tiles", lambda: self.js("return document.querySelectorAll('.tile').length") == self.NOZZLES)
        codes = self.js("return [...document.querySelectorAll('.tile')].map(t => t.dataset.code)")
        self.assertEqual(codes, ["01", "02", "03", "04"])
        wait_for("the link shown up", lambda: "up" in self.js("return document.getElementById('link').className"))

    def state_of(self, code):
        return self.js("return document.querySelector('.tile[data-code=\"%s\"]').dataset.state" % code)

    def message_text(self):
        return self.js("return document.getElementById('message').textContent")

    def test_2_a_fuelling_rises_finishes_and_its_sale_appears(self):
        # The simulator's fuelling: 30 l/min at four times real time, 2 l/s.
        self.sim.control("speed 4", "flow 01 30", "clear")
        self.press("01", "preset", "20")
        wait_for("the preset done", lambda: "Preset nozzle 01: done" in self.message_text())
        self.press("01", "authorize")
        wait_for("the authorisation done", lambda: "Authorise nozzle 01: done" in self.message_text())
        frames = self.sim.frames()
        self.assertIn("(&P01000020F9)", frames)
        self.assertIn("(&M01A15)", frames)
        wait_for("ready shown", lambda: self.state_of("01") == "ready")
        self.sim.control("lift 01")
        wait_for("fuelling shown", lambda: self.state_of("01") == "fuelling")
        # A price change while it fuels: the controller refuses it, the page names it.
        self.press("01", "price", "5.999")
        seen = []
        while self.state_of("01") != "finished":
            value = float(self.tile_text("01", "display"))
            if not seen or seen[-1] != value:
                seen.append(value)
            self.assertLess(len(seen), 1000, "the fuelling does not finish")
            time.sleep(0.05)
        self.assertEqual(seen, sorted(seen), "the display went back")
        self.assertGreaterEqual(len(set(v for v in seen if 0 < v < 20)), 2, "no rise seen: %s" % seen)
        wait_for("the refusal", lambda: "refused" in self.message_text())
        self.assertIn('"b"', self.message_text())
        self.assertIn("AlteraPreco", self.message_text())
        start = sales_of(self.server)["next_after"]
        self.sim.control("hang 01")
        stored = wait_for("the sale stored", lambda: sales_of(self.server, start)["sales"], every=0.01)
        seq = stored[0]["seq"]
        t0 = time.monotonic()
        wait_for("the sale in the list", lambda: self.js(
            "return !!document.querySelector('#sales tr[data-seq=\"%d\"]')" % seq), every=0.02)
        print("the sale appeared in the page %.0f ms after the API had it" % ((time.monotonic() - t0) * 1000),
              file=sys.stderr)
        row = self.js("return [...document.querySelector('#sales tr[data-seq=\"%d\"]').cells].map(c => c.textContent)"
                      % seq)
        self.assertEqual(row[1:4], ["01", "20.00", "5.799"])
        # The tile shows the fuelling's final figure, the sale's.
        wait_for("the final display", lambda: self.tile_text("01", "display") == "20.00")
        wait_for("free again", lambda: self.state_of("01") == "free")
        print("the fuelling as the page showed it: %s" % seen, file=sys.stderr)

    def press(self, code, command, value=None):
        self.browser.find_element(By.CSS_SELECTOR, '.tile[data-code="%s"] button[data-command="%s"]'
                                  % (code, command)).click()
        wait_for("the confirmation", lambda: self.js("return document.getElementById('confirm').open"))
        if value is not None:
            field = self.browser.find_element(By.ID, "confirm-input")
            field.clear()
            field.send_keys(value)
        self.browser.find_element(By.ID, "confirm-yes").click()

    def test_3_authorise_after_confirmation_sends_the_command(self):
        self.sim.control("clear")
        # Cancelled: nothing is sent.
        self.browser.find_element(By.CSS_SELECTOR, '.tile[data-code="02"] button[data-command="authorize"]').click()
        wait_for("the confirmation", lambda: self.js("return document.getElementById('confirm').open"))
        self.browser.find_element(By.ID, "confirm-no").click()
        self.press("02", "authorize")
        wait_for("the answer", lambda: "done" in self.js("return document.getElementById('message').textContent"))
        frames = self.sim.frames()
        self.assertEqual([f for f in frames if f.startswith("(&M")], ["(&M02A16)"])
        wait_for("ready shown", lambda: self.state_of("02") == "ready")
        self.sim.control("nozzle 2 state=L")

    def status_badge(self):
        return self.js("const b = document.getElementById('status'); return [b.className, b.textContent]")

    def test_4_a_silent_controller_turns_the_page_red_within_two_polls(self):
        wait_for("the status shown ok", lambda: self.status_badge()[0] == "badge up")
        self.sim.control("silent on", "clear")
        try:
            wait_for("the page red", lambda: self.status_badge()[0] == "badge down")
            polls = self.sim.frames().count("(&S)")
            self.assertLessEqual(polls, 2, self.sim.frames())
            self.assertIn("controller silent", self.status_badge()[1])
            strip = self.js("return [...document.querySelectorAll('#alarms li')].map(l => l.dataset.kind)")
            self.assertEqual(strip, ["controller_silent"])
            self.assertFalse(self.js("return document.getElementById('alarms').hidden"))
            wait_for("the tiles stale", lambda: self.js(
                "return [...document.querySelectorAll('.tile')].every(t => t.dataset.stale === 'yes')"))
        finally:
            self.sim.control("silent off", "clear")
        wait_for("the page green again", lambda: self.status_badge()[0] == "badge up")
        self.assertLessEqual(self.sim.frames().count("(&S)"), 2, self.sim.frames())
        self.assertTrue(self.js("return document.getElementById('alarms').hidden"))
        self.assertTrue(self.js("return [...document.querySelectorAll('.tile')].every(t => t.dataset.stale === 'no')"))

    def test_5_screenshot(self):
        self.sim.control("nozzle 2 state=A display=2340", "nozzle 3 state=P", "nozzle 4 state=B")
        wait_for("the states", lambda: self.tile_text("02", "display") == "23.40" and self.js(
            "return document.querySelector('.tile[data-code=\"04\"]').dataset.state") == "blocked")
        path = os.environ.get("VN_SCREENSHOT", os.path.abspath("forecourt.png"))
        self.assertTrue(self.browser.save_screenshot(path))
        self.sim.control("nozzle 2 state=L display=0", "nozzle 3 state=L", "nozzle 4 state=L")


if __name__ == "__main__":
    unittest.main(verbosity=2)
