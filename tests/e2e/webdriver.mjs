// A small WebDriver client over plain fetch, enough for the end-to-end suite.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

export class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${path}: ${res.status} ${v.error || ""} ${v.message || ""}`);
    }
    return json.value;
  }

  async waitReady(timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      try {
        await this.request("GET", "/status", undefined, 1000);
        return;
      } catch {
        await sleep(100);
      }
    }
    throw new Error("the WebDriver service did not start");
  }

  async start(binary, args = []) {
    // A new-session request hangs when the program does not allow automation.
    const value = await this.request(
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } } },
      60000,
    );
    this.session = value.sessionId;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  url() { return this.request("GET", this.s("/url")); }
  title() { return this.request("GET", this.s("/title")); }
  handles() { return this.request("GET", this.s("/window/handles")); }
  exec(script, ...args) { return this.request("POST", this.s("/execute/sync"), { script, args }); }
  // The script's last argument is the callback.
  execAsync(script, ...args) { return this.request("POST", this.s("/execute/async"), { script, args }); }
  async frame(element) { return this.request("POST", this.s("/frame"), { id: element }); }
  parentFrame() { return this.request("POST", this.s("/frame/parent"), {}); }
  async find(css) { return this.request("POST", this.s("/element"), { using: "css selector", value: css }); }
  // A click lands where the element was when the driver measured it: a layout
  // still moving (the side panel's width eases in and out) would put it on a
  // neighbour, so the page's transitions end first (at most 2 s; inside a
  // frame the check sees that frame's document).
  async click(css) {
    const end = Date.now() + 2000;
    while (Date.now() < end) {
      const moving = await this.exec(
        "return document.getAnimations().some((a) => a instanceof CSSTransition && a.playState === 'running')",
      ).catch(() => false);
      if (!moving) break;
      await sleep(20);
    }
    const el = await this.find(css);
    return this.request("POST", this.s(`/element/${Object.values(el)[0]}/click`), {});
  }
  async typeInto(css, text) {
    const el = await this.find(css);
    return this.request("POST", this.s(`/element/${Object.values(el)[0]}/value`), { text });
  }
  // A key pressed and released, as WebDriver names it ("\uE00C" is Escape).
  key(value) {
    return this.request("POST", this.s("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
    });
  }
  setRect(width, height) { return this.request("POST", this.s("/window/rect"), { width, height }); }
  // The view as a PNG.
  async screenshot() { return Buffer.from(await this.request("GET", this.s("/screenshot")), "base64"); }
  async quit() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.request("DELETE", `/session/${id}`, undefined, 20000).catch(() => {});
  }

  async until(what, fn, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      last = await fn().catch((e) => { last = e; return undefined; });
      if (last) return last;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
}

// A port the system has just handed out, free for the driver to listen on.
async function freePort() {
  const server = createServer();
  await new Promise((res, rej) => server.once("error", rej).listen(0, "127.0.0.1", res));
  const { port } = server.address();
  await new Promise((res) => server.close(res));
  return port;
}

// The driver service on a free port, answering; a service that does not come
// up (its port taken meanwhile) is replaced, twice at most. `onChild` learns
// each process started, so a caller can stop it whatever happens.
export async function startReadyDriver(env, onChild = () => {}) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const child = startDriver(port, env);
    onChild(child);
    const driver = new Driver(port);
    try {
      await driver.waitReady();
      return { child, driver };
    } catch (e) {
      child.kill("SIGKILL");
      if (attempt === 3) throw e;
    }
  }
}

export function startDriver(port, env) {
  const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  return child;
}
