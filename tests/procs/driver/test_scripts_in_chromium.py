"""The page scripts of the browser driver, run in a real headless Chromium on
pages served on loopback: the stand-in Playwright only returns canned values,
so this is where the scripts themselves are checked."""

import base64
import functools
import html
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "resources", "browser"))

import browser_driver as d  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def png(width, height, rgb=(200, 40, 40)):
    row = b"\0" + bytes(rgb) * width
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not CHROMIUM:
            raise AssertionError("chromium is not installed (scripts/deps.sh installs it)")
        cls.tmp = tempfile.mkdtemp()
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=cls.tmp)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.pages = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def evaluate(self, body, script, arg=None, head=""):
        """The script's result on a page with this body, as the driver would get it."""
        type(self).pages += 1
        name = "page%d.html" % self.pages
        call = "(%s)(%s)" % (script, json.dumps(arg))
        page = ("<!doctype html><html><head><meta charset=utf-8>%s</head><body>%s"
                "<script>window.addEventListener('load', async () => {"
                "  let out; try { out = JSON.stringify(await %s); } catch (e) { out = 'ERROR ' + e; }"
                "  const el = document.createElement('output'); el.id = 'pellora-out'; el.hidden = true;"
                "  el.textContent = out; document.documentElement.appendChild(el);"
                "});</script></body></html>") % (head, body, call)
        with open(os.path.join(self.tmp, name), "w", encoding="utf-8") as f:
            f.write(page)
        profile = tempfile.mkdtemp()
        try:
            args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + profile, "--window-size=1440,900", "--virtual-time-budget=10000",
                    "--dump-dom", "http://127.0.0.1:%d/%s" % (self.server.server_address[1], name)]
            if os.geteuid() == 0:
                args.insert(1, "--no-sandbox")
            dom = subprocess.run(args, capture_output=True, text=True, timeout=60).stdout
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        m = re.search(r'<output id="pellora-out" hidden="">(.*?)</output>', dom, re.S)
        self.assertIsNotNone(m, dom[-2000:])
        text = html.unescape(m.group(1))
        self.assertFalse(text.startswith("ERROR"), text)
        return json.loads(text)


class PageScripts(Served):
    def test_readable_text(self):
        body = """
          <h1>  Title  </h1>
          <div>lead   text <a href="/x">a link</a> tail</div>
          <p>one
             paragraph</p>
          <ul><li>first   item</li><li>second</li></ul>
          <script>var hidden = "script text";</script><style>.x{}</style>
          <div style="display:none">not shown</div><span style="visibility:hidden">nor this</span>
          <svg><text>vector</text></svg>
          <table><tr><td>cell  a</td><th>head b</th></tr></table>
          <button>Press</button>
          <h3>Small</h3>"""
        text = self.evaluate(body, d.TEXT_JS, 9000)
        self.assertEqual(text, "# Title\nlead text\na link\ntail\none paragraph\n- first item\n- second\n"
                               "cell a\nhead b\nPress\n\n### Small")

    def test_text_stops_at_its_limit(self):
        body = "".join("<p>%s</p>" % ("w%d " % i * 50) for i in range(20))
        text = self.evaluate(body, d.TEXT_JS, 501)
        self.assertGreater(len(text), 501)
        self.assertLess(len(text), 501 + 300)

    def test_libraries_by_marks(self):
        body = ("<div id=__next><div data-aos=fade class=svelte-x1></div></div>"
                + "".join('<span class="flex px-2">t</span>' for _ in range(21))
                + "<astro-island></astro-island><canvas class=rive-canvas></canvas>"
                + "<script>window.gsap = {plugins: {scrollTrigger: {}}}; window.jQuery = function () {};</script>")
        found = self.evaluate(body, d.LIBRARIES_JS)
        self.assertEqual(sorted(found), ["AOS", "Astro", "GSAP", "GSAP ScrollTrigger", "Next.js", "Rive", "Svelte",
                                         "Tailwind CSS", "jQuery"])
        few = self.evaluate("".join('<span class="flex">t</span>' for _ in range(20)), d.LIBRARIES_JS)
        self.assertEqual(few, [])

    def test_effects_and_sizes(self):
        body = """
          <div style="position:sticky;top:0">s</div>
          <div style="backdrop-filter:blur(4px)">g</div>
          <div style="background-image:linear-gradient(red,blue)">x</div>
          <div style="transform:rotateY(30deg)">3d</div>
          <div style="filter:blur(2px)">b</div>
          <div style="width:2000px">wide</div>
          <canvas></canvas><canvas></canvas><video></video>"""
        effects = self.evaluate(body, d.EFFECTS_JS, head="<style>html{scroll-snap-type:y mandatory}</style>")
        self.assertEqual(effects, {"sticky": 1, "backdrop-filter (glass)": 1, "gradients": 1, "3D transforms": 1,
                                   "blur filter": 1, "scroll-snap": 1, "canvas": 2, "video": 1})
        sizes = self.evaluate(body, d.SIZES_JS)
        self.assertEqual(sizes["innerWidth"], 1440)
        self.assertGreater(sizes["scrollWidth"] - sizes["innerWidth"], 500)

    def test_images_shrink_to_jpeg_within_budget(self):
        data = base64.b64encode(png(400, 200)).decode()
        made = self.evaluate("", d.SHRINK_JS, {"png": data, "scale": 0.5, "budget": 100000, "qualities": d.QUALITIES})
        self.assertEqual((made["width"], made["height"]), (200, 100))
        self.assertEqual(base64.b64decode(made["data"])[:3], b"\xff\xd8\xff")  # a JPEG
        self.assertLessEqual(len(made["data"]), 100000)
        tiny = self.evaluate("", d.SHRINK_JS, {"png": data, "scale": 0.001, "budget": 10, "qualities": d.QUALITIES})
        self.assertIsNone(tiny)


if __name__ == "__main__":
    unittest.main()
