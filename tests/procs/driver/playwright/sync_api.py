"""A stand-in for Playwright's sync API: enough of its shape for the browser
driver, run from a script the test sets in SCRIPT, with every call recorded in
LOG. Pages, requests and captures are simulated; nothing is started."""

import struct
import sys


class Error(Exception):
    pass


class TimeoutError(Error):
    pass


SCRIPT = {}
LOG = {}


def reset(**script):
    SCRIPT.clear()
    SCRIPT.update(script)
    LOG.clear()
    LOG.update(launch=None, context=None, goto=[], fetches=[], routed=[], screenshots=[], shrinks=[],
               evaluated=[], closed=False)


def driver():
    return sys.modules["browser_driver"]


def png(width, height):
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", width, height) + b"\0" * 8


class Response:
    def __init__(self, status=200, headers=None):
        self.status = status
        self.headers = headers or {}


class Request:
    def __init__(self, url, resource_type):
        self.url = url
        self.resource_type = resource_type


class Route:
    def __init__(self, url, resource_type):
        self.request = Request(url, resource_type)
        self.result = None

    def abort(self, code=""):
        self.result = ("abort", code)

    def continue_(self):
        self.result = ("continue",)

    def fetch(self, max_redirects=None, timeout=None):
        LOG["fetches"].append((self.request.url, max_redirects, timeout))
        answer = SCRIPT.get("fetch", {}).get(self.request.url) or Response(SCRIPT.get("status", 200))
        if isinstance(answer, Exception):
            raise answer
        return answer

    def fulfill(self, response=None):
        self.result = ("fulfill", response)


class Message:
    def __init__(self, type, text):
        self.type = type
        self.text = text


class Locator:
    def __init__(self, page, selector):
        self.page = page
        self.selector = selector

    @property
    def first(self):
        return self

    def screenshot(self, **options):
        LOG["screenshots"].append(dict(options, selector=self.selector))
        return png(*SCRIPT.get("element_size", (300, 200)))


class Page:
    def __init__(self, context):
        self.context = context
        self.handlers = {}
        self.url = "about:blank"

    def on(self, event, handler):
        self.handlers[event] = handler

    # A request through the context's router; a document redirect comes back
    # through it, as in the browser.
    def request(self, url, resource_type):
        route = Route(url, resource_type)
        self.context.router(route)
        LOG["routed"].append((url, resource_type, route.result[0]))
        if route.result[0] == "fulfill":
            response = route.result[1]
            location = response.headers.get("location")
            if 300 <= response.status < 400 and location:
                return self.request(location, resource_type)
        return route

    def goto(self, url, wait_until=None, timeout=None):
        LOG["goto"].append((url, wait_until, timeout))
        if SCRIPT.get("goto_error"):
            raise Error(SCRIPT["goto_error"])
        route = self.request(url, "document")
        if route.result[0] == "abort":
            raise Error("net::ERR_%s at %s\nCall log:\n  - navigating" % (route.result[1].upper(), url))
        self.url = route.request.url
        for sub, kind in SCRIPT.get("requests", []):
            self.request(sub, kind)
        for kind, text in SCRIPT.get("console", []):
            self.handlers["console"](Message(kind, text))
        for text in SCRIPT.get("page_errors", []):
            self.handlers["pageerror"](Exception(text))
        return route.result[1] if route.result[0] == "fulfill" else Response(SCRIPT.get("status", 200))

    def wait_for_load_state(self, state=None, timeout=None):
        LOG["settle"] = (state, timeout)
        if SCRIPT.get("never_idle"):
            raise TimeoutError("Timeout %dms exceeded." % timeout)

    def title(self):
        return SCRIPT.get("title", "")

    def evaluate(self, script, arg=None):
        d = driver()
        LOG["evaluated"].append((script, arg))
        if script is d.TEXT_JS:
            return SCRIPT.get("text", "")
        if script is d.LIBRARIES_JS:
            return SCRIPT.get("libraries", [])
        if script is d.FONTS_JS:
            return SCRIPT.get("fonts", [])
        if script is d.EFFECTS_JS:
            return SCRIPT.get("effects", {})
        if script is d.SIZES_JS:
            return SCRIPT.get("sizes", {"scrollHeight": 900, "scrollWidth": 1440, "innerWidth": 1440})
        if script is d.SHRINK_JS:
            LOG["shrinks"].append(arg)
            made = SCRIPT.get("shrink", lambda a: {"data": "AAAA", "width": 1, "height": 1})(arg)
            return made
        return None

    def screenshot(self, **options):
        LOG["screenshots"].append(options)
        size = SCRIPT.get("png_size")
        if size is None:
            vp = LOG["context"]["viewport"]
            size = (vp["width"], vp["height"])
        return png(*size)

    def locator(self, selector):
        return Locator(self, selector)


class Context:
    def __init__(self):
        self.router = None

    def route(self, pattern, handler):
        self.router = handler

    def new_page(self):
        return Page(self)


class Browser:
    def new_context(self, **options):
        LOG["context"] = options
        return Context()

    def close(self):
        LOG["closed"] = True
        if SCRIPT.get("close_error"):
            raise Error("already closed")


class Chromium:
    def launch(self, **options):
        LOG["launch"] = options
        if SCRIPT.get("launch_error"):
            raise Error(SCRIPT["launch_error"])
        return Browser()


class Playwright:
    chromium = Chromium()


class _Manager:
    def __enter__(self):
        return Playwright()

    def __exit__(self, *exc):
        return False


def sync_playwright():
    return _Manager()
