"""The browser driver's own logic, against the stand-in Playwright beside this
file (this machine has no Playwright) and a resolver of made-up names."""

import io
import json
import os
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "resources", "browser"))

import browser_driver as d  # noqa: E402
from playwright import sync_api as pw  # noqa: E402

NAMES = {
    "example.com": ["93.184.216.34"],
    "nas.home": ["192.168.1.5"],
    "split.example": ["93.184.216.34", "10.0.0.7"],
    "cdn.example": ["2606:4700::1111"],
    "fonts.googleapis.com": ["142.250.74.10"],
}


def resolve(host):
    if host not in NAMES:
        raise socket_error()
    return NAMES[host]


def socket_error():
    import socket

    return socket.gaierror(-2, "Name or service not known")


def run(request, **script):
    pw.reset(**script)
    return d.run(request, resolve=resolve)


def value(answer):
    assert answer["ok"], answer
    return answer["value"]


class AddressRule(unittest.TestCase):
    def test_cases(self):
        private = ": only public pages and this computer's own servers"
        cases = [
            ("https://example.com/a", True, [], ""),
            ("  https://EXAMPLE.com./  ", True, [], ""),
            ("https://user:pw@example.com/", True, [], "an address with a user or password in it"),
            ("https://user@example.com/", True, [], "an address with a user or password in it"),
            ("ftp://example.com/file", True, [], "only http(s) pages (ftp isn't)"),
            ("example.com", True, [], "only http(s) pages (no scheme isn't)"),
            ("http://", True, [], "an address without a host"),
            ("http://example.com:99999/", True, [], "not a web address"),
            ("http://nas.home/", True, [], "nas.home is on a private network" + private),
            ("http://169.254.169.254/latest/meta-data", True, [], "169.254.169.254 is on a private network" + private),
            ("http://100.64.1.1/", True, [], "100.64.1.1 is on a private network" + private),
            ("http://[::ffff:10.0.0.1]/", True, [], "::ffff:10.0.0.1 is on a private network" + private),
            ("http://split.example/", True, [], "split.example is on a private network" + private),
            ("http://nowhere.invalid/", True, [], "nowhere.invalid doesn't resolve"),
            ("http://localhost:3000/", True, [], ""),
            ("http://app.localhost/", True, [], ""),
            ("http://127.0.0.1:8080/", True, [], ""),
            ("http://[::1]:8080/", True, [], ""),
            ("https://cdn.example/x.js", True, [], ""),
            ("http://nas.home/p/x", True, ["http://nas.home/p/"], ""),
            ("http://nas.home/q", True, ["", "http://nas.home/p/"], "nas.home is on a private network" + private),
            ("data:image/png;base64,AAAA", False, [], ""),
            ("DATA:text/html,hi", False, [], ""),
            ("data:text/html,hi", True, [], "only http(s) pages (data isn't)"),
            ("blob:https://example.com/1", False, [], ""),
        ]
        for address, page, prefixes, reason in cases:
            with self.subTest(address=address):
                self.assertEqual(d.allowed(address, prefixes, resolve, None, page), reason)

    def test_a_host_is_judged_once_per_page(self):
        calls = []

        def counting(host):
            calls.append(host)
            return resolve(host)

        cache = {}
        self.assertEqual(d.allowed("http://nas.home/a", [], counting, cache, False)[:8], "nas.home")
        self.assertEqual(d.allowed("http://nas.home/b", [], counting, cache, False), "nas.home is on a private network")
        self.assertEqual(d.allowed("https://example.com/", [], counting, cache, False), "")
        self.assertEqual(d.allowed("https://example.com/2", [], counting, cache, False), "")
        self.assertEqual(calls, ["nas.home", "example.com"])


class Fetch(unittest.TestCase):
    def test_text_bounds(self):
        for asked, limit in [(100, 500), (50000, 12000), (None, 8000), ("x", 8000), (True, 8000), (700, 700)]:
            with self.subTest(asked=asked):
                request = {"url": "https://example.com/"}
                if asked is not None:
                    request["max_chars"] = asked
                v = value(run(request, text="t" * limit))
                text_calls = [a for s, a in pw.LOG["evaluated"] if s is d.TEXT_JS]
                self.assertEqual(text_calls, [limit + 1])
                self.assertEqual(v["text"], "t" * limit)
                self.assertFalse(v["cut"])
        v = value(run({"url": "https://example.com/", "max_chars": 500}, text="é" * 501))
        self.assertEqual(v["text"], "é" * 500)
        self.assertTrue(v["cut"])

    def test_what_the_page_is_built_with(self):
        v = value(
            run(
                {"url": "https://example.com/"},
                title="T" * 400,
                status=201,
                libraries=["React", "GSAP"],
                fonts=["Inter"] + ["F%02d" % i for i in range(30)],
                effects={"sticky": 2},
                requests=[
                    ("https://cdn.example/npm/gsap@3/dist/ScrollTrigger.min.js", "script"),
                    ("https://cdn.example/_next/static/chunk.js", "script"),
                    ("https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400&family=Inter|Lato:700&display=swap",
                     "stylesheet"),
                ],
            )
        )
        self.assertEqual(v["libraries"], ["GSAP", "GSAP ScrollTrigger", "Next.js", "React"])
        self.assertEqual(len(v["fonts"]), 20)
        self.assertEqual(v["fonts"][:3], ["F00", "F01", "F02"])
        self.assertNotIn("Roboto Mono", v["fonts"])  # sorted, first 20
        self.assertEqual(v["title"], "T" * 300)
        self.assertEqual(v["status"], 201)
        self.assertEqual(v["effects"], {"sticky": 2})
        self.assertEqual(v["console_errors"], [])
        self.assertNotIn("blocked", v)
        self.assertEqual(
            d.url_fonts(["https://fonts.googleapis.com/css2?family=Roboto+Mono:wght@400&family=Inter|Lato:700"]),
            ["Roboto Mono", "Inter", "Lato"],
        )

    def test_settle_wait_and_page_close(self):
        v = value(run({"url": "https://example.com/"}, never_idle=True, close_error=True))
        self.assertEqual(pw.LOG["settle"], ("networkidle", d.SETTLE_MS))
        self.assertEqual(pw.LOG["goto"], [("https://example.com/", "load", d.LOAD_MS)])
        self.assertTrue(pw.LOG["closed"])
        self.assertEqual(v["url"], "https://example.com/")


class Router(unittest.TestCase):
    def test_blocked_loaded_and_documents(self):
        requests = [("http://10.0.0.9/track.gif", "image")] * 9 + [
            ("data:image/png;base64,AAAA", "image"),
            ("https://example.com/app.js", "script"),
            ("https://example.com/frame", "document"),
            ("https://example.com/broken-frame", "document"),
        ]
        fetch = {
            "https://example.com/frame": pw.Response(302, {"location": "http://192.168.1.1/admin"}),
            "https://example.com/broken-frame": pw.Error("net::ERR_CONNECTION_RESET\nmore detail"),
        }
        v = value(run({"url": "https://example.com/"}, requests=requests, fetch=fetch))
        self.assertEqual(v["blocked"], ["http://10.0.0.9/track.gif"] * 9 + ["http://192.168.1.1/admin"])
        self.assertEqual(v["console_errors"], ["https://example.com/broken-frame: net::ERR_CONNECTION_RESET"])
        outcomes = {url: result for url, _, result in pw.LOG["routed"]}
        self.assertEqual(outcomes["data:image/png;base64,AAAA"], "continue")
        self.assertEqual(outcomes["https://example.com/app.js"], "continue")
        self.assertEqual(outcomes["https://example.com/"], "fulfill")
        self.assertEqual(outcomes["http://192.168.1.1/admin"], "abort")
        # Documents are fetched by the driver, redirects not followed.
        self.assertIn(("https://example.com/", 0, d.LOAD_MS), pw.LOG["fetches"])
        self.assertNotIn("data:image/png;base64,AAAA", [u for u, _, _ in pw.LOG["fetches"]])
        many = value(run({"url": "https://example.com/"}, requests=[("http://10.0.0.9/%d" % i, "image") for i in range(12)]))
        self.assertEqual(many["blocked"], ["http://10.0.0.9/%d" % i for i in range(10)])

    def test_a_page_that_redirects_to_a_private_address(self):
        fetch = {"https://example.com/go": pw.Response(301, {"location": "http://169.254.169.254/"})}
        answer = run({"url": "https://example.com/go"}, fetch=fetch)
        self.assertFalse(answer["ok"])
        self.assertTrue(answer["error"].startswith("the page didn't open: net::ERR_BLOCKEDBYCLIENT"), answer)
        self.assertIn(("http://169.254.169.254/", "document", "abort"), pw.LOG["routed"])
        self.assertTrue(pw.LOG["closed"])

    def test_console_errors_are_bounded(self):
        v = value(
            run({"url": "https://example.com/"}, console=[("error", "e" * 400)] * 8 + [("warning", "w")],
                page_errors=["boom"] * 5)
        )
        self.assertEqual(len(v["console_errors"]), 10)
        self.assertEqual(v["console_errors"][0], "e" * 300)
        self.assertEqual(v["console_errors"][8:], ["page error: boom", "page error: boom"])


class Screenshot(unittest.TestCase):
    def shot(self, request, **script):
        slept = []
        with mock.patch.object(d.time, "sleep", lambda s: slept.append(s)):
            answer = run(dict({"url": "https://example.com/", "action": "screenshot"}, **request), **script)
        return answer, slept

    def test_moments_and_labels(self):
        answer, slept = self.shot({"moments_ms": [1000, 0, 1000, 2000, 3000, 1.5, True, "9"]})
        v = value(answer)
        self.assertEqual([i["label"] for i in v["images"]],
                         ["desktop at 0 ms", "desktop at 1000 ms", "desktop at 2000 ms"])
        self.assertEqual(len(slept), 2)
        self.assertEqual(v["viewport"], "desktop")
        self.assertEqual(v["images"][0]["mime"], "image/jpeg")
        self.assertIn("took_s", v)
        answer, _ = self.shot({"viewport": "tablet", "wait_ms": 0})
        self.assertEqual([i["label"] for i in value(answer)["images"]], ["tablet"])
        self.assertEqual(pw.LOG["context"]["viewport"], {"width": 1440, "height": 900})

    def test_full_page_selector_scroll_and_overflow(self):
        sizes = {"scrollHeight": 20000, "scrollWidth": 1500, "innerWidth": 1440}
        answer, _ = self.shot({"full_page": True, "scroll_y": 300}, sizes=sizes)
        self.assertEqual(value(answer)["overflow_x"], 60)
        shot = pw.LOG["screenshots"][0]
        self.assertEqual(shot["clip"], {"x": 0, "y": 0, "width": 1440, "height": 3600})
        self.assertEqual((shot["full_page"], shot["animations"], shot["scale"]), (True, "allow", "css"))
        self.assertIn(("(y) => window.scrollTo(0, y)", 300), pw.LOG["evaluated"])
        answer, _ = self.shot({"selector": "#hero"})
        self.assertEqual(pw.LOG["screenshots"][0]["selector"], "#hero")
        self.assertEqual(pw.LOG["screenshots"][0]["timeout"], 10000)

    def test_mobile_viewport(self):
        answer, _ = self.shot({"viewport": "mobile"})
        value(answer)
        c = pw.LOG["context"]
        self.assertEqual(c["viewport"], {"width": 390, "height": 844})
        self.assertEqual((c["device_scale_factor"], c["is_mobile"], c["has_touch"]), (2, True, True))
        self.assertEqual(c["user_agent"], d.MOBILE_UA)
        self.assertEqual((c["service_workers"], c["accept_downloads"], c["ignore_https_errors"]), ("block", False, False))

    def test_images_are_made_small_enough(self):
        attempts = []

        def shrink(arg):
            attempts.append(arg["scale"])
            return {"data": "A" * 10, "width": 5, "height": 3} if len(attempts) == 3 else None

        answer, _ = self.shot({"image_side": 800, "image_chars": 5000}, png_size=(3200, 1000), shrink=shrink)
        v = value(answer)
        self.assertEqual(attempts, [0.25, 0.25 * 0.75, 0.25 * 0.75 * 0.75])
        self.assertEqual(pw.LOG["shrinks"][0]["budget"], 5000)
        self.assertEqual(pw.LOG["shrinks"][0]["qualities"], [0.82, 0.72, 0.6, 0.5, 0.4])
        self.assertEqual(v["images"][0]["width"], 5)

        # Six attempts without success fail the run through the main rule.
        pw.reset(shrink=lambda arg: None)
        out = io.StringIO()
        with mock.patch.object(sys, "stdin", io.StringIO(json.dumps({"url": "https://example.com/",
                                                                    "action": "screenshot"}))), \
                mock.patch.object(sys, "stdout", out), mock.patch.object(d, "system_resolve", resolve), \
                mock.patch.object(d.time, "sleep", lambda s: None):
            d.main(["browser_driver.py"])
        self.assertEqual(json.loads(out.getvalue()),
                         {"ok": False, "error": "the browser failed: RuntimeError: the screenshot didn't fit in its "
                                                "size even made small"})
        self.assertEqual(len(pw.LOG["shrinks"]), 6)


class CommandLine(unittest.TestCase):
    def answer_for(self, text, **script):
        pw.reset(**script)
        with tempfile.TemporaryDirectory() as tmp:
            request, answer = os.path.join(tmp, "request.json"), os.path.join(tmp, "answer.json")
            with open(request, "w", encoding="utf-8") as f:
                f.write(text)
            with mock.patch.object(d, "system_resolve", resolve):
                d.main(["browser_driver.py", request, answer])
            with open(answer, encoding="utf-8") as f:
                written = f.read()
        self.assertTrue(written.endswith("\n"))
        self.assertEqual(written.count("\n"), 1)
        return json.loads(written)

    def test_answers(self):
        self.assertEqual(self.answer_for(""), {"ok": False, "error": "refused: only http(s) pages (no scheme isn't)"})
        self.assertEqual(self.answer_for("[1, 2]")["error"], "refused: only http(s) pages (no scheme isn't)")
        bad = self.answer_for("{not json")
        self.assertTrue(bad["error"].startswith("the browser failed: JSONDecodeError: "), bad)
        self.assertEqual(self.answer_for('{"url": "http://nas.home/"}')["error"],
                         "refused: nas.home is on a private network: only public pages and this computer's own servers")
        failed = self.answer_for('{"url": "https://example.com/"}', goto_error="Timeout 30000ms exceeded.\nCall log:")
        self.assertEqual(failed, {"ok": False, "error": "the page didn't open: Timeout 30000ms exceeded."})
        self.assertTrue(pw.LOG["closed"])
        fine = self.answer_for('{"url": "https://example.com/", "title": "ignored"}', title="Café")
        self.assertEqual(fine["value"]["title"], "Café")

    def test_launch(self):
        self.answer_for('{"url": "https://example.com/"}')
        launch = pw.LOG["launch"]
        self.assertTrue(launch["headless"])
        self.assertEqual(launch["chromium_sandbox"], os.geteuid() != 0)
        for flag in ("--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync"):
            self.assertIn(flag, launch["args"])
        self.assertEqual(self.answer_for('{"url": "https://example.com/"}', launch_error="Executable doesn't exist"),
                         {"ok": False, "error": "the page didn't open: Executable doesn't exist"})


if __name__ == "__main__":
    unittest.main()
