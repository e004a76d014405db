"""The page's register with a token, in headless Chromium (as
browser_test.py drives it). The browser was given a register's name
before (till-1, kept in the browser). With a token that names no register
the page is till-1, sent as X-Register, and its button changes the name.
The server is then started again on the same port with a token file in
which that token is till-3's: the page's next requests are 403 "register
refused"; it shows the server's words, asks which register its token
names, and goes on as till-3 with no more refusals (counted in the server's
log). Opened with a token that names till-2, the page is till-2 from its
first request: no refusal, no name asked, a lock from the page is till-2's,
and its button says that another register needs a token of its own."""
import os
import shutil
import tempfile
import unittest

from browser_test import PageDriver, open_browser
from harness import Server, Simulator, queue_sales, wait_for

try:
    from selenium.webdriver.common.by import By
except ImportError:  # open_browser says what is missing
    By = None

NAMELESS = "t0-" + os.urandom(10).hex()
TILL_2 = "t2-" + os.urandom(10).hex()


class RegisterByToken(PageDriver, unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vn-page-register-")
        cls.sim = Simulator()
        cls.server = None
        cls.start({NAMELESS: "", TILL_2: "till-2"})
        cls.browser = open_browser(os.path.join(cls.dir, "profile"))
        # The name this browser was given before any token.
        cls.browser.get(cls.url(NAMELESS))
        cls.browser.execute_script("localStorage.setItem('vn-register', 'till-1')")

    @classmethod
    def start(cls, tokens):
        path = os.path.join(cls.dir, "tokens")
        with open(path, "w") as f:
            for token, name in tokens.items():
                f.write(("%s %s" % (token, name)).rstrip() + "\n")
        os.chmod(path, 0o600)
        # The same port again, so that an open page reaches the new server.
        listen = "127.0.0.1:%d" % cls.server.port if cls.server else "127.0.0.1:0"
        if cls.server:
            cls.server.stop()
        cls.server = Server(cls.sim.tcp_port, "--nozzles", "1-2", "--token-file", path, listen=listen,
                            journal=os.path.join(cls.dir, "sales.journal"), workdir=cls.dir)

    @classmethod
    def url(cls, token=None):
        return "http://127.0.0.1:%d/%s" % (cls.server.port, "#token=" + token if token else "")

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        cls.sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def open_page(self, token):
        self.browser.get("about:blank")  # a page loaded anew, not a hash change
        self.browser.get(self.url(token))
        wait_for("the events live", self.live)

    def live(self):
        return self.js("return document.getElementById('stream').textContent") == "events: live"

    def register_button(self):
        return self.js("const b = document.getElementById('register'); return [b.textContent, b.dataset.by]")

    def refusals(self):
        return self.server.output().count("register refused")

    def lock_from_the_page(self, token, name_asked=None):
        """A new sale locked from the page: (the sale, the confirmation's text)."""
        sales = lambda after=0: self.server.get("/api/v1/sales?after=%d" % after, headers=self.auth(token))[1]
        start = sales()["next_after"]
        queue_sales(self.sim, 1)
        seq = wait_for("the sale stored", lambda: sales(start)["sales"])[0]["seq"]
        wait_for("the sale listed", lambda: self.sale_row(seq))
        self.open_sale(seq)
        self.browser.find_element(By.ID, "details-lock").click()
        if name_asked:
            self.assertIn("Which register", self.confirm(name_asked))
        text = self.confirm()
        sale = wait_for("locked on the server", lambda: (lambda s: s["state"] == "locked" and s)(
            self.server.get("/api/v1/sales/%d" % seq, headers=self.auth(token))[1]))
        return sale, text

    @staticmethod
    def auth(token):
        return {"Authorization": "Bearer " + token}

    def test_1_a_token_that_names_none_sends_the_name_given_and_the_button_changes_it(self):
        self.open_page(NAMELESS)
        self.assertEqual(self.register_button(), ["register till-1", "name"])
        self.browser.find_element(By.ID, "register").click()
        self.assertIn("Which register", self.confirm("till-4"))
        self.assertEqual(self.register_button(), ["register till-4", "name"])
        sale, text = self.lock_from_the_page(NAMELESS)
        self.assertIn("as register till-4", text)
        self.assertEqual(sale["locked_by"], "till-4")
        self.assertEqual(self.refusals(), 0)
        # Back to the name the browser had, for what follows.
        self.browser.find_element(By.ID, "register").click()
        self.confirm("till-1")

    def test_2_the_token_file_changed_under_the_open_page_a_refusal_then_the_tokens_register(self):
        self.open_page(NAMELESS)
        self.assertEqual(self.register_button(), ["register till-1", "name"])
        self.start({NAMELESS: "till-3", TILL_2: "till-2"})
        wait_for("the refusal shown", lambda: "register refused" in self.message_text())
        self.assertIn("the token is register till-3's, not till-1's", self.message_text())
        self.assertIn("now acts as register till-3", self.message_text())
        wait_for("the events live again", self.live)
        self.assertEqual(self.register_button(), ["register till-3 (its token's)", "token"])
        refused = self.refusals()
        self.assertGreaterEqual(refused, 1)
        sale, text = self.lock_from_the_page(NAMELESS)
        self.assertIn("as register till-3", text)
        self.assertEqual(sale["locked_by"], "till-3")
        self.assertEqual(self.refusals(), refused, "a request after the page learnt its token's register was refused")

    def test_3_a_token_that_names_a_register_is_that_register_from_the_first_request(self):
        before = self.refusals()
        self.open_page(TILL_2)
        self.assertEqual(self.register_button(), ["register till-2 (its token's)", "token"])
        sale, text = self.lock_from_the_page(TILL_2)
        self.assertIn("as register till-2", text)
        self.assertEqual(sale["locked_by"], "till-2")
        self.assertIn("register till-2 lock sale %d" % sale["seq"], self.server.output())
        self.assertEqual(self.refusals(), before)
        # The name this browser was given is kept for a token that names none.
        self.assertEqual(self.js("return localStorage.getItem('vn-register')"), "till-1")
        self.browser.find_element(By.ID, "register").click()
        self.assertIn("Another register needs a token of its own", self.message_text())
        self.assertFalse(self.js("return document.getElementById('confirm').open"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
