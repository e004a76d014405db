"""The forecourt page in a real browser: headless Chromium driven by
Selenium (Debian's chromium, chromium-driver, python3-selenium). It sees one
tile per nozzle, a fuelling rise and finish, the sale appear in the list
once stored (the simulator's fuelling: preset, authorise, lift, the display
rising, the hang-up's sale); it presses authorise (confirmed) and the
simulator's frame log shows the command; it sees a price change refused
while the nozzle fuels, named; a silent controller turns the status badge
red and lists its alarm within two polls, and green again. A cashier locks
and clears a sale from its details (the register named once, sent as
X-Register): the server's state and its log name the register; a sale
locked by another register offers no lock, and its clear is refused with the
holder named. The day's totals per nozzle are the exact sums of the day's
sales. At 390 px the page
has no horizontal scroll. Screenshots of the page are written to VN_SCREENSHOT
(default: forecourt.png in the working folder) and, at 390 px, beside it with
-phone before .png.

Chromium is found on PATH (chromium, chromium-browser) or at VN_CHROMIUM;
its driver at VN_CHROMEDRIVER or on PATH (chromedriver)."""
import datetime
import decimal
import os
import shutil
import sys
import tempfile
import time
import unittest

from harness import HANG, Server, Simulator, queue_sales, sales_of, wait_for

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


def open_browser(profile):
    """Headless Chromium on a profile folder of its own, 1280 x 860."""
    # Installed by the set-up: missing, the test fails rather than pass unseen.
    if not webdriver:
        raise AssertionError("python3-selenium is not installed (scripts/setup.sh installs it)")
    if not find_browser():
        raise AssertionError("chromium is not on PATH, and VN_CHROMIUM does not name it")
    o = webdriver.ChromeOptions()
    o.binary_location = find_browser()
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1280,860"]:
        o.add_argument(flag)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    driver = os.environ.get("VN_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    browser = webdriver.Chrome(service=Service(driver), options=o)
    browser.set_page_load_timeout(HANG)
    return browser


class PageDriver:
    """What a test does on the page: scripts, the sales list, a sale's
    details and the confirmation (self.browser is the browser)."""

    def js(self, script):
        return self.browser.execute_script(script)

    def message_text(self):
        return self.js("return document.getElementById('message').textContent")

    def sale_row(self, seq):
        return self.js("const r = document.querySelector('#sales tr[data-seq=\"%d\"]');"
                       "return r ? [...r.cells].map(c => c.textContent) : null" % seq)

    def open_sale(self, seq):
        self.browser.find_element(By.CSS_SELECTOR, '#sales tr[data-seq="%d"]' % seq).click()
        wait_for("the details", lambda: self.js("return document.getElementById('details').open"))

    def confirm(self, value=None):
        wait_for("the confirmation", lambda: self.js("return document.getElementById('confirm').open"))
        text = self.js("return document.getElementById('confirm-text').textContent")
        if value is not None:
            field = self.browser.find_element(By.ID, "confirm-input")
            field.clear()
            field.send_keys(value)
        self.browser.find_element(By.ID, "confirm-yes").click()
        # Closed, or open again with the next question.
        wait_for("the confirmation answered", lambda: self.browser.execute_script(
            "return !document.getElementById('confirm').open ||"
            " document.getElementById('confirm-text').textContent !== arguments[0]", text))
        return text


class Page(PageDriver, unittest.TestCase):
    NOZZLES = 4
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.sim.control("nozzle 1 price=5799")
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-%d" % cls.NOZZLES, "--poll", "1")
        cls.server.wait_link(True)
        cls.profile = tempfile.mkdtemp(prefix="vn-chromium-")
        cls.browser = open_browser(cls.profile)
        cls.browser.get("http://127.0.0.1:%d/" % cls.server.port)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        cls.sim.stop()
        shutil.rmtree(cls.profile, ignore_errors=True)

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

    def test_2_a_fuelling_rises_finishes_and_its_sale_appears(self):
        # The simulator's fuelling: 30 l/min at four times real time, 2 l/s.
        self.sim.control("speed 4", "flow 01 30", "clear")
        self.press("01", "preset", "20")
        wait_for("the preset done", lambda: "Preset litres nozzle 01: done" in self.message_text())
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

    def test_5_the_preset_control_names_its_unit(self):
        # The server runs with the default --preset-unit volume.
        self.assertEqual(self.server.get("/api/v1/forecourt")[1]["preset_unit"], "volume")
        labels = self.js("return [...document.querySelectorAll('button[data-command=\"preset\"]')].map(b => b.textContent)")
        self.assertEqual(labels, ["Preset litres"] * self.NOZZLES)

    def test_6_a_cashier_locks_and_clears_a_sale_from_the_page(self):
        start = sales_of(self.server)["next_after"]
        queue_sales(self.sim, 2)
        stored = wait_for("two sales stored", lambda: len(sales_of(self.server, start)["sales"]) == 2 and
                          sales_of(self.server, start)["sales"])
        seq = stored[0]["seq"]
        wait_for("the sale listed payable", lambda: (self.sale_row(seq) or [None] * 6)[5] == "payable")
        # Its details: every field of the sale, the decimal texts as stored.
        self.open_sale(seq)
        fields = self.js("return Object.fromEntries([...document.querySelectorAll('#details dd')]"
                         ".map(d => [d.dataset.field, d.textContent]))")
        sale = self.server.get("/api/v1/sales/%d" % seq)[1]
        want = {k: ("-" if v is None else sale["text"].get(k, str(v))) for k, v in sale.items() if k != "text"}
        self.assertEqual(fields, want)
        # Closed without a word: nothing changes.
        self.browser.find_element(By.ID, "details-close").click()
        self.open_sale(seq)
        # The lock: the register is asked once, then the lock confirmed; cancelled first.
        self.browser.find_element(By.ID, "details-lock").click()
        self.assertIn("Which register", self.confirm("till-7"))
        wait_for("the lock's confirmation", lambda: self.js("return document.getElementById('confirm').open"))
        self.browser.find_element(By.ID, "confirm-no").click()
        self.assertEqual(self.server.get("/api/v1/sales/%d" % seq)[1]["state"], "payable")
        self.open_sale(seq)
        self.browser.find_element(By.ID, "details-lock").click()
        self.assertIn("Lock sale %d" % seq, self.confirm())
        self.assertIn("as register till-7", self.js("return document.getElementById('confirm-text').textContent"))
        sale = wait_for("locked on the server", lambda: (lambda s: s["state"] == "locked" and s)(
            self.server.get("/api/v1/sales/%d" % seq)[1]))
        self.assertEqual(sale["locked_by"], "till-7")
        wait_for("the lock shown", lambda: self.sale_row(seq)[5] == "locked by till-7")
        # The clear: asks for the payment reference; the register is not asked again.
        self.open_sale(seq)
        self.browser.find_element(By.ID, "details-clear").click()
        self.assertIn("Clear sale %d" % seq, self.confirm("CARD-4471"))
        sale = wait_for("cleared on the server", lambda: (lambda s: s["state"] == "cleared" and s)(
            self.server.get("/api/v1/sales/%d" % seq)[1]))
        self.assertEqual((sale["cleared_by"], sale["payment"]), ("till-7", "CARD-4471"))
        wait_for("the clear shown", lambda: self.sale_row(seq)[5] == "cleared")
        # What the server logged and keeps, with the register's name; the other sale untouched.
        log = self.server.output()
        self.assertIn("register till-7 lock sale %d" % seq, log)
        self.assertIn("register till-7 clear sale %d" % seq, log)
        audit = [(e["action"], e["register"], e["seq"]) for e in self.server.get("/api/v1/audit")[1]["entries"]
                 if e["action"] in ("lock", "clear")]
        self.assertEqual(audit, [("lock", "till-7", seq), ("clear", "till-7", seq)])
        self.assertEqual(self.server.get("/api/v1/sales/%d" % (seq + 1))[1]["state"], "payable")
        self.assertEqual(self.sale_row(seq + 1)[5], "payable")
        # The other sale locked by another register: the page offers no lock, and its
        # clear is refused with the holder named; the sale stays that register's.
        other = seq + 1
        status, _ = self.server.post("/api/v1/sales/%d/lock" % other, {}, headers={"X-Register": "till-2"})
        self.assertEqual(status, 200)
        wait_for("the other lock shown", lambda: self.sale_row(other)[5] == "locked by till-2")
        self.open_sale(other)
        self.assertFalse(self.js("return document.getElementById('details-lock').offsetParent !== null"))
        self.browser.find_element(By.ID, "details-clear").click()
        self.confirm("CASH-1")
        wait_for("the refusal", lambda: "held by another register" in self.message_text())
        self.assertIn("locked by till-2", self.message_text())
        sale = self.server.get("/api/v1/sales/%d" % other)[1]
        self.assertEqual((sale["state"], sale["locked_by"], sale["payment"]), ("locked", "till-2", None))
        self.assertIn("refused: register till-7 clear sale %d" % other, self.server.output())
        self.server.post("/api/v1/sales/%d/unlock" % other, {}, headers={"X-Register": "till-2"})

    def test_7_the_days_totals_per_nozzle_are_exact(self):
        sales = sales_of(self.server)["sales"]
        day = datetime.date.today().strftime("%d/%m/%Y")
        want = {}
        for s in sales:
            if s["date"] != day:
                continue
            n = want.setdefault(s["nozzle"], [0, decimal.Decimal(0), decimal.Decimal(0)])
            n[0] += 1
            n[1] += decimal.Decimal(s["text"]["volume"])
            n[2] += decimal.Decimal(s["text"]["amount"])
        self.assertTrue(want, "no sale of today: %s" % sales)
        want = [[code, str(n[0]), "%.2f" % n[1], "%.2f" % n[2]] for code, n in sorted(want.items())]
        got = lambda: self.js("return [...document.querySelectorAll('#totals tbody tr')]"
                              ".map(r => [...r.cells].map(c => c.textContent))")
        wait_for("the totals", lambda: got() == want)
        self.assertIn(day, self.js("return document.getElementById('totals-title').textContent"))

    def test_8_screenshots_at_desktop_and_phone_widths(self):
        self.sim.control("nozzle 2 state=A display=2340", "nozzle 3 state=P", "nozzle 4 state=B")
        wait_for("the states", lambda: self.tile_text("02", "display") == "23.40" and self.js(
            "return document.querySelector('.tile[data-code=\"04\"]').dataset.state") == "blocked")
        path = os.environ.get("VN_SCREENSHOT", os.path.abspath("forecourt.png"))
        try:
            self.assertTrue(self.browser.save_screenshot(path))
            # A phone: 390 px wide, nothing wider than the viewport.
            self.browser.set_window_size(390, 1200)
            wait_for("390 px", lambda: self.js("return window.innerWidth") == 390)
            self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), 390)
            self.assertLessEqual(self.js("return document.body.scrollWidth"), 390)
            self.assertLessEqual(self.js("return document.getElementById('sales').getBoundingClientRect().right"), 390)
            self.assertTrue(self.browser.save_screenshot(path[:-4] + "-phone.png" if path.endswith(".png")
                                                         else path + "-phone"))
        finally:
            self.browser.set_window_size(1280, 860)
            self.sim.control("nozzle 2 state=L display=0", "nozzle 3 state=L", "nozzle 4 state=L")


if __name__ == "__main__":
    unittest.main(verbosity=2)
