"""Pellora's browser driver: opens one web page in headless Chromium and reads
it (fetch) or captures it (screenshot), keeping the page and everything it
loads away from private networks.

    python -I browser_driver.py REQUEST ANSWER   (or the request on stdin)

Only the standard library and Playwright; Playwright is imported only when a
page is opened, so the address rule works without it.
"""

import base64
import ipaddress
import json
import os
import socket
import struct
import sys
import time
import urllib.parse

VIEWPORTS = {
    "desktop": {"width": 1440, "height": 900, "scale": 1, "mobile": False},
    "mobile": {"width": 390, "height": 844, "scale": 2, "mobile": True},
}
MOBILE_UA = (
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1"
)
LOAD_MS = 30000
SETTLE_MS = 4000
FULL_SCREENS = 4
IMAGE_CHARS = 320000
IMAGE_SIDE = 1600
CONSOLE_ERRORS = 10
SELF_MADE = ("data:", "blob:", "about:")

# Chromium's own background traffic stays off; the sandbox stays on unless
# running as root, where Chromium refuses to start with it.
CHROMIUM_ARGS = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
]

FONT_HOSTS = ("fonts.googleapis.com", "use.typekit.net", "fonts.bunny.net", "api.fontshare.com")

LIB_URLS = (
    (("gsap",), "GSAP"),
    (("scrolltrigger",), "GSAP ScrollTrigger"),
    (("three.", "/three@", "/three/"), "Three.js"),
    (("lenis",), "Lenis"),
    (("locomotive",), "Locomotive Scroll"),
    (("framer-motion",), "Framer Motion"),
    (("framerusercontent",), "Framer (site)"),
    (("swiper",), "Swiper"),
    (("lottie",), "Lottie"),
    (("splinetool",), "Spline"),
    (("@rive-app",), "Rive"),
    (("animejs",), "anime.js"),
    (("/aos@", "aos.css"), "AOS"),
    (("barba",), "Barba.js"),
    (("webflow",), "Webflow"),
    (("motion.dev", "/motion@"), "Motion"),
    (("jquery",), "jQuery"),
    (("tailwind",), "Tailwind CSS"),
    (("alpinejs",), "Alpine.js"),
    (("_next/",), "Next.js"),
    (("_nuxt/",), "Nuxt"),
)

# The readable text of the body, pieces added while below the limit.
TEXT_JS = r"""(limit) => {
  const SKIP = new Set(["SCRIPT","STYLE","NOSCRIPT","TEMPLATE","SVG","CANVAS","IFRAME","HEAD","META","LINK"]);
  const BLOCK = new Set(["P","BLOCKQUOTE","FIGCAPTION","TD","TH","BUTTON"]);
  const out = [];
  let size = 0;
  const add = (s) => { if (size < limit) { out.push(s); size += s.length; } };
  const squash = (s) => (s || "").replace(/\s+/g, " ").trim();
  const hidden = (el) => {
    const cs = getComputedStyle(el);
    return cs.display === "none" || cs.visibility === "hidden";
  };
  const walk = (el) => {
    if (size >= limit) return;
    const tag = el.tagName.toUpperCase();
    if (SKIP.has(tag) || hidden(el)) return;
    const h = /^H([1-6])$/.exec(tag);
    if (h) { add("\n" + "#".repeat(Number(h[1])) + " " + (el.innerText || "").trim() + "\n"); return; }
    if (tag === "LI") { add("- " + squash(el.innerText) + "\n"); return; }
    if (BLOCK.has(tag)) { add(squash(el.innerText) + "\n"); return; }
    let run = "";
    const flush = () => { const t = squash(run); run = ""; if (t) add(t + "\n"); };
    for (const node of el.childNodes) {
      if (node.nodeType === Node.TEXT_NODE) run += node.nodeValue;
      else if (node.nodeType === Node.ELEMENT_NODE) { flush(); walk(node); }
    }
    flush();
  };
  if (document.body) walk(document.body);
  return out.join("").replace(/\n{3,}/g, "\n\n").trim();
}"""

# Library names by the page's globals and marks; a failing test is absent.
LIBRARIES_JS = r"""() => {
  const found = [];
  const w = window, d = document, root = d.documentElement;
  const has = (sel) => !!d.querySelector(sel);
  const tests = [
    ["GSAP", () => w.gsap || w.TweenMax],
    ["GSAP ScrollTrigger", () => w.ScrollTrigger || (w.gsap && w.gsap.plugins && w.gsap.plugins.scrollTrigger)],
    ["Three.js", () => w.THREE || w.__THREE__],
    ["Lenis", () => w.Lenis || w.lenis || root.classList.contains("lenis")],
    ["Locomotive Scroll", () => w.LocomotiveScroll || has("[data-scroll-container]")],
    ["Framer Motion", () => has("[data-framer-appear-id]") || has("[data-projection-id]")],
    ["Framer (site)", () => has("[data-framer-name]") || has("[data-framer-component-type]") ||
      [...d.querySelectorAll('meta[name="generator"]')].some((m) => (m.content || "").includes("Framer"))],
    ["Webflow", () => w.Webflow || root.hasAttribute("data-wf-site")],
    ["Swiper", () => w.Swiper || has(".swiper")],
    ["Lottie", () => w.lottie || w.bodymovin || has("lottie-player") || has("dotlottie-player")],
    ["Spline", () => has("spline-viewer")],
    ["Rive", () => w.rive || [...d.querySelectorAll("canvas")].some((c) => (c.className || "").toString().includes("rive"))],
    ["anime.js", () => w.anime],
    ["AOS", () => w.AOS || has("[data-aos]")],
    ["Barba.js", () => w.barba || has("[data-barba]")],
    ["Splitting.js", () => w.Splitting],
    ["Alpine.js", () => w.Alpine],
    ["jQuery", () => w.jQuery],
    ["Next.js", () => w.__NEXT_DATA__ || w.next || has("#__next")],
    ["React", () => w.React || has("[data-reactroot]") ||
      [...d.body.querySelectorAll("*")].slice(0, 200).some((el) => Object.keys(el).some((k) => k.startsWith("__react")))],
    ["Nuxt", () => w.__NUXT__ || w.$nuxt],
    ["Vue", () => w.Vue || w.__VUE__ || has("[data-v-app]")],
    ["Svelte", () => [...d.querySelectorAll("[class]")].some((el) => {
      const c = el.getAttribute("class") || ""; return c.includes("svelte-"); })],
    ["Astro", () => has("astro-island")],
    ["Tailwind CSS", () => {
      const re = /(^|\s)(flex|grid|px-\d|py-\d|text-(sm|lg|xl)|bg-[a-z]+-\d{2,3}|rounded-(md|lg|xl|full))(\s|$)/;
      const els = [...d.querySelectorAll("[class]")].slice(0, 400);
      let n = 0;
      for (const el of els) {
        const c = el.className && typeof el.className === "object" ? el.className.baseVal : el.className;
        if (re.test(c || "")) n++;
      }
      return n > 20;
    }],
  ];
  for (const [name, test] of tests) {
    try { if (test()) found.push(name); } catch (e) {}
  }
  return found;
}"""

FONTS_JS = r"""() => {
  const out = [];
  for (const f of document.fonts) {
    if (f.status !== "loaded") continue;
    const name = f.family.replace(/["']/g, "").trim();
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}"""

EFFECTS_JS = r"""() => {
  const counts = {};
  const bump = (k, n) => { counts[k] = (counts[k] || 0) + (n === undefined ? 1 : n); };
  const root = document.documentElement, body = document.body;
  const els = [root];
  if (body) els.push(body, ...body.querySelectorAll("*"));
  for (const el of els.slice(0, 3000)) {
    const s = getComputedStyle(el);
    const backdrop = s.backdropFilter || s.webkitBackdropFilter;
    if (backdrop && backdrop !== "none") bump("backdrop-filter (glass)");
    if (s.mixBlendMode && s.mixBlendMode !== "normal") bump("mix-blend-mode");
    if ((s.backgroundImage || "").includes("gradient")) bump("gradients");
    if (s.animationName && s.animationName !== "none") bump("CSS animations");
    if (s.transitionDuration && s.transitionDuration.split(",").some((t) => parseFloat(t) !== 0)) bump("transitions");
    if (s.position === "sticky") bump("sticky");
    if ((s.transform || "").startsWith("matrix3d")) bump("3D transforms");
    if ((s.filter || "").includes("blur")) bump("blur filter");
    if (s.clipPath && s.clipPath !== "none") bump("clip-path");
    if (s.backgroundClip === "text" || s.webkitBackgroundClip === "text") bump("gradient text");
  }
  const snap = getComputedStyle(root).scrollSnapType;
  if (snap && snap !== "none") counts["scroll-snap"] = 1;
  const canvas = document.querySelectorAll("canvas").length;
  if (canvas) counts["canvas"] = canvas;
  const video = document.querySelectorAll("video").length;
  if (video) counts["video"] = video;
  return counts;
}"""

SIZES_JS = r"""() => ({
  scrollHeight: document.documentElement.scrollHeight,
  scrollWidth: document.documentElement.scrollWidth,
  innerWidth: window.innerWidth,
})"""

# One attempt at a JPEG within the budget, at the given scale.
SHRINK_JS = r"""async ({png, scale, budget, qualities}) => {
  const img = new Image();
  img.src = "data:image/png;base64," + png;
  await img.decode();
  const w = Math.max(1, Math.round(img.naturalWidth * scale));
  const h = Math.max(1, Math.round(img.naturalHeight * scale));
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(img, 0, 0, w, h);
  for (const q of qualities) {
    const url = canvas.toDataURL("image/jpeg", q);
    const data = url.slice(url.indexOf(",") + 1);
    if (data.length <= budget) return {data, width: w, height: h};
  }
  return null;
}"""

QUALITIES = [0.82, 0.72, 0.6, 0.5, 0.4]
SHRINK_ATTEMPTS = 6


def number(value, default):
    """A JSON number as an int (booleans and other kinds: the default)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    try:
        return int(value)
    except (OverflowError, ValueError):
        return default


def system_resolve(host):
    infos = socket.getaddrinfo(host, None, type=socket.SOCK_STREAM)
    return sorted({info[4][0] for info in infos})


def good_address(text):
    ip = ipaddress.ip_address(text.split("%", 1)[0])
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback or ip.is_global


def allowed(address, prefixes, resolve, cache=None, page=True):
    """The empty text when the address may be opened, else the reason."""
    address = address.strip()
    if not page and address.lower().startswith(SELF_MADE):
        return ""
    for prefix in prefixes:
        if prefix and address.startswith(prefix):
            return ""
    try:
        parts = urllib.parse.urlsplit(address)
        parts.port  # a bad port is a malformed address
    except ValueError:
        return "not a web address"
    if parts.scheme.lower() not in ("http", "https"):
        return "only http(s) pages (%s isn't)" % (parts.scheme or "no scheme")
    if parts.username is not None or parts.password is not None:
        return "an address with a user or password in it"
    host = (parts.hostname or "").lower()
    if host.endswith("."):
        host = host[:-1]
    if not host:
        return "an address without a host"
    private = "%s is on a private network" % host
    if cache is not None and host in cache:
        return "" if cache[host] else private
    if host == "localhost" or host.endswith(".localhost"):
        good = True
    else:
        bare = host.split("%", 1)[0]
        try:
            ipaddress.ip_address(bare)
            addresses = [host]
        except ValueError:
            try:
                addresses = list(dict.fromkeys(resolve(host)))
            except (OSError, UnicodeError):
                return "%s doesn't resolve" % host
        try:
            good = bool(addresses) and all(good_address(a) for a in addresses)
        except ValueError:
            good = False
    if cache is not None:
        cache[host] = good
    if not good:
        return private + ": only public pages and this computer's own servers"
    return ""


def first_line(error, limit):
    text = str(error)
    line = text.splitlines()[0] if text.strip() else ""
    return (line or type(error).__name__)[:limit]


class Session:
    """One page's run: the context, its router and what it recorded."""

    def __init__(self, playwright, request, resolve=system_resolve):
        prefixes = request.get("prefixes")
        self.prefixes = [p for p in prefixes if isinstance(p, str)] if isinstance(prefixes, list) else []
        name = request.get("viewport")
        self.label = name if isinstance(name, str) else "desktop"
        self.viewport = VIEWPORTS.get(self.label, VIEWPORTS["desktop"])
        self.resolve = resolve
        self.cache = {}
        self.blocked = []
        self.loaded = []
        self.errors = []
        self.error_type = playwright_error()
        args = list(CHROMIUM_ARGS)
        self.browser = playwright.chromium.launch(
            headless=True, args=args, chromium_sandbox=os.geteuid() != 0
        )
        try:
            self.prepare()
        except BaseException:
            self.close()
            raise

    def prepare(self):
        vp = self.viewport
        options = dict(
            viewport={"width": vp["width"], "height": vp["height"]},
            device_scale_factor=vp["scale"],
            is_mobile=vp["mobile"],
            has_touch=vp["mobile"],
            service_workers="block",
            accept_downloads=False,
            java_script_enabled=True,
            ignore_https_errors=False,
        )
        if vp["mobile"]:
            options["user_agent"] = MOBILE_UA
        self.context = self.browser.new_context(**options)
        self.context.route("**/*", self.route)
        self.page = self.context.new_page()
        self.page.on("console", self.console)
        self.page.on("pageerror", lambda error: self.error("page error: %s" % error))
        self.page.on("download", lambda download: download.cancel())

    def close(self):
        try:
            self.browser.close()
        except Exception:
            pass

    def error(self, text):
        if len(self.errors) < CONSOLE_ERRORS:
            self.errors.append(str(text)[:300])

    def console(self, message):
        if message.type == "error":
            self.error(message.text)

    def route(self, route):
        request = route.request
        url = request.url
        reason = allowed(url, self.prefixes, self.resolve, self.cache, page=False)
        if reason:
            self.blocked.append(url[:200])
            route.abort("blockedbyclient")
            return
        self_made = url.strip().lower().startswith(SELF_MADE)
        if not self_made:
            self.loaded.append(url)
        if request.resource_type == "document" and not self_made:
            # Fetched here without following redirects, so that each next
            # address comes back through this router and is judged.
            try:
                response = route.fetch(max_redirects=0, timeout=LOAD_MS)
            except Exception as error:
                self.error("%s: %s" % (url[:200], first_line(error, 200)))
                route.abort("failed")
                return
            route.fulfill(response=response)
            return
        route.continue_()

    def open(self, url):
        response = self.page.goto(url, wait_until="load", timeout=LOAD_MS)
        try:
            self.page.wait_for_load_state("networkidle", timeout=SETTLE_MS)
        except self.error_type:
            pass  # a page that keeps loading is read as it is
        return {
            "url": self.page.url,
            "status": response.status if response is not None else None,
            "title": (self.page.title() or "")[:300],
        }

    def finish(self, value):
        value["console_errors"] = list(self.errors)
        if self.blocked:
            value["blocked"] = self.blocked[:10]
        return value


def url_libraries(addresses):
    found = set()
    for address in addresses:
        lower = address.lower()
        for marks, name in LIB_URLS:
            if any(mark in lower for mark in marks):
                found.add(name)
    return found


def url_fonts(addresses):
    found = []
    for address in addresses:
        try:
            parts = urllib.parse.urlsplit(address)
        except ValueError:
            continue
        if (parts.hostname or "") not in FONT_HOSTS:
            continue
        for part in parts.query.split("&"):
            if not part.startswith("family="):
                continue
            for family in part[len("family="):].split("|"):
                name = urllib.parse.unquote(family.split(":", 1)[0].replace("+", " ")).strip()
                if name and name not in found:
                    found.append(name)
    return found


def fetch(session, request):
    max_chars = min(max(number(request.get("max_chars"), 0) or 8000, 500), 12000)
    value = session.open(request_url(request))
    text = session.page.evaluate(TEXT_JS, max_chars + 1) or ""
    value["text"] = text[:max_chars]
    value["cut"] = len(text) > max_chars
    libraries = set(session.page.evaluate(LIBRARIES_JS) or []) | url_libraries(session.loaded)
    value["libraries"] = sorted(libraries)
    page_fonts = (session.page.evaluate(FONTS_JS) or [])[:20]
    value["fonts"] = sorted(set(page_fonts) | set(url_fonts(session.loaded)))[:20]
    value["effects"] = session.page.evaluate(EFFECTS_JS) or {}
    return session.finish(value)


def png_size(png):
    width, height = struct.unpack(">II", png[16:24])
    return width, height


def moments_of(request):
    raw = request.get("moments_ms")
    moments = set()
    if isinstance(raw, list):
        for m in raw:
            if isinstance(m, bool) or not isinstance(m, (int, float)):
                continue
            if isinstance(m, float) and not m.is_integer():
                continue
            if m >= 0:
                moments.add(int(m))
    ordered = sorted(moments)[:3]
    return ordered or [max(number(request.get("wait_ms"), 0), 0)]


def shrink(blank, png, side, budget):
    """The capture as a JPEG within the budget, made smaller as needed."""
    width, height = png_size(png)
    scale = min(1.0, side / max(width, height, 1))
    encoded = base64.b64encode(png).decode("ascii")
    for _ in range(SHRINK_ATTEMPTS):
        made = blank.evaluate(
            SHRINK_JS, {"png": encoded, "scale": scale, "budget": budget, "qualities": QUALITIES}
        )
        if made:
            return made
        scale *= 0.75
    raise RuntimeError("the screenshot didn't fit in its size even made small")


def screenshot(session, request):
    side = number(request.get("image_side"), 0) or IMAGE_SIDE
    budget = number(request.get("image_chars"), 0) or IMAGE_CHARS
    start = time.monotonic()
    value = session.open(request_url(request))
    loaded = time.monotonic()
    page = session.page
    scroll_y = number(request.get("scroll_y"), 0)
    if scroll_y:
        page.evaluate("(y) => window.scrollTo(0, y)", scroll_y)
    moments = moments_of(request)
    selector = request.get("selector")
    selector = selector if isinstance(selector, str) and selector else None
    full_page = request.get("full_page") is True
    vp = session.viewport
    captures = []
    for moment in moments:
        left = loaded + moment / 1000.0 - time.monotonic()
        if left > 0:
            time.sleep(left)
        if selector:
            png = page.locator(selector).first.screenshot(type="png", scale="css", timeout=10000)
        elif full_page:
            height = min(page.evaluate(SIZES_JS)["scrollHeight"], FULL_SCREENS * vp["height"])
            png = page.screenshot(
                type="png",
                scale="css",
                full_page=True,
                animations="allow",
                clip={"x": 0, "y": 0, "width": vp["width"], "height": height},
            )
        else:
            png = page.screenshot(type="png", scale="css")
        captures.append((moment, png))
    sizes = page.evaluate(SIZES_JS)
    value["viewport"] = session.label
    value["overflow_x"] = max(0, sizes["scrollWidth"] - sizes["innerWidth"])
    blank = session.context.new_page()
    images = []
    for moment, png in captures:
        made = shrink(blank, png, side, budget)
        label = session.label if len(captures) == 1 else "%s at %d ms" % (session.label, moment)
        images.append(
            {"label": label, "mime": "image/jpeg", "data": made["data"], "width": made["width"], "height": made["height"]}
        )
    value["images"] = images
    value["took_s"] = round(time.monotonic() - start, 1)
    return session.finish(value)


def request_url(request):
    url = request.get("url")
    return url if isinstance(url, str) else ""


def playwright_error():
    from playwright.sync_api import Error

    return Error


def run(request, resolve=None):
    resolve = resolve or system_resolve
    reason = allowed(request_url(request), request_prefixes(request), resolve)
    if reason:
        return {"ok": False, "error": "refused: " + reason}
    from playwright.sync_api import sync_playwright

    error_type = playwright_error()
    with sync_playwright() as playwright:
        session = None
        try:
            session = Session(playwright, request, resolve)
            action = screenshot if request.get("action") == "screenshot" else fetch
            value = action(session, request)
        except error_type as error:
            return {"ok": False, "error": "the page didn't open: " + first_line(error, 300)}
        finally:
            if session is not None:
                session.close()
    return {"ok": True, "value": value}


def request_prefixes(request):
    prefixes = request.get("prefixes")
    return [p for p in prefixes if isinstance(p, str)] if isinstance(prefixes, list) else []


def main(argv):
    to_file = len(argv) >= 3
    try:
        if to_file:
            with open(argv[1], encoding="utf-8") as f:
                text = f.read()
        else:
            text = sys.stdin.read()
        request = json.loads(text) if text.strip() else {}
        if not isinstance(request, dict):
            request = {}
        answer = run(request)
    except Exception as error:
        answer = {"ok": False, "error": "the browser failed: %s: %s" % (type(error).__name__, str(error)[:300])}
    line = json.dumps(answer, ensure_ascii=False) + "\n"
    if to_file:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(line)
    else:
        sys.stdout.write(line)
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
