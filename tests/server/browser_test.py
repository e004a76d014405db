"""The forecourt page in a real browser: headless Chromium driven by
Selenium (Debian's chromium, chromium-driver, python3-selenium). It sees one
tile per nozzle, a fuelling rise and finish, the sale appear in the list
once stored; it presses authorise (confirmed) and the simulator's frame log
shows the command; it sees a refused price named. A screenshot of the page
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

    def test_2_a_fuelling_rises_finishes_and_its_sale_appears(self):
        self.sim.control("nozzle 1 state=A display=0")
        wait_for("fuelling shown", lambda: self.js(
            "return document.querySelector('.tile[data-code=\"01\"]').dataset.state") == "fuelling")
        seen = []
        for hundredths in [250, 700, 1200, 1875]:
            self.sim.control("nozzle 1 display=%d" % hundredths)
            want = "%.2f" % (hundredths / 100)
            wait_for("display %s" % want, lambda: self.tile_text("01", "display") == want)
            seen.append(float(self.tile_text("01", "display")))
        self.assertEqual(seen, sorted(seen))
        start = sales_of(self.server)["next_after"]
        self.sim.control("nozzle 1 state=C", "sale long nozzle=01 volume=001875 amount=007502 price=4001")
        wait_for("finished shown", lambda: self.js(
            "return document.querySelector('.tile[data-code=\"01\"]').dataset.state") == "finished")
        stored = wait_for("the sale stored", lambda: sales_of(self.server, start)["sales"])
        seq = stored[0]["seq"]
        t0 = time.monotonic()
        wait_for("the sale in the list", lambda: self.js(
            "return !!document.querySelector('#sales tr[data-seq=\"%d\"]')" % seq), every=0.02)
        print("the sale appeared in the page %.0f ms after the API had it" % ((time.monotonic() - t0) * 1000),
              file=sys.stderr)
        row = self.js("return [...document.querySelector('#sales tr[data-seq=\"%d\"]').cells].map(c => c.textContent)"
                      % seq)
        self.assertEqual(row[1:3], ["01", "18.75"])
        self.sim.control("nozzle 1 state=L display=0")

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

    def test_4_a_refused_price_is_named(self):
        self.sim.control("refuse price b 3")
        self.press("03", "price", "5.799")
        wait_for("the refusal", lambda: "refused" in self.js("return document.getElementById('message').textContent"))
        text = self.js("return document.getElementById('message').textContent")
        self.assertIn('"b"', text)
        self.assertIn("AlteraPreco", text)
        self.sim.control("refuse off")

    def test_5_screenshot(self):
        self.sim.control("nozzle 2 state=A display=2340", "nozzle 3 state=P", "nozzle 4 state=B")
        wait_for("the states", lambda: self.tile_text("02", "display") == "23.40" and self.js(
            "return document.querySelector('.tile[data-code=\"04\"]').dataset.state") == "blocked")
        path = os.environ.get("VN_SCREENSHOT", os.path.abspath("forecourt.png"))
        self.assertTrue(self.browser.save_screenshot(path))
        self.sim.control("nozzle 2 state=L display=0", "nozzle 3 state=L", "nozzle 4 state=L")


if __name__ == "__main__":
    unittest.main(verbosity=2)
