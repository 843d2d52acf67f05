// End-to-end suite: WebKitWebDriver drives the real pellora binary.
// Usage: node tests/e2e/run.mjs BUILD_DIR (inside a display and a session bus).
import { deepStrictEqual } from "node:assert";
import { createHash } from "node:crypto";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { createInterface } from "node:readline";
import { Driver, startDriver } from "./webdriver.mjs";
import { startPlatform, APP_HOST } from "./platform.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, "../..");
const build = resolve(process.argv[2] || "build/test");
const binary = join(build, "pellora");
const APP = "pellora-app://localhost/";

const root = mkdtempSync(join(tmpdir(), "pellora-e2e-"));
const env = { ...process.env };
for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
  env[name] = join(root, leaf);
  mkdirSync(env[name], { recursive: true });
}
const launchLog = join(env.XDG_STATE_HOME, "Pellora", "launch.log");
const windowLog = join(env.XDG_STATE_HOME, "Pellora", "tessel-window.log");
const readWindowLog = () => (existsSync(windowLog) ? readFileSync(windowLog, "utf8") : "");

// The system's browser is a recorder: every web address handed to it is a line.
const opened = join(root, "opened.txt");
const recorder = join(root, "record-open.sh");
writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
writeFileSync(join(env.XDG_DATA_HOME, "applications", "e2e-recorder.desktop"),
  `[Desktop Entry]\nType=Application\nName=e2e recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/https=e2e-recorder.desktop\nx-scheme-handler/http=e2e-recorder.desktop\n");
const openedLinks = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
let platform = null;
const readLog = () => (existsSync(launchLog) ? readFileSync(launchLog, "utf8") : "");

const hashOf = (file) => `'sha256-${createHash("sha256").update(readFileSync(join(source, file))).digest("base64")}'`;
const EXPECTED_POLICY = {
  "default-src": "'self'",
  "base-uri": "'self'",
  "script-src": `'self' ${hashOf("resources/bridge/page.js")} ${hashOf("resources/bridge/isolated.js")}`,
  "style-src": "'self' 'unsafe-inline'",
  "img-src": "'self' data: blob:",
  "font-src": "'self' data:",
  "connect-src": "ipc: http://ipc.localhost",
  "frame-src": "pellora-page: http://pellora-page.localhost http: https:",
  "object-src": "'none'",
  "form-action": "'none'",
};

function parsePolicy(text) {
  const out = {};
  for (const part of text.split(";")) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    if (!words.length) continue;
    out[words[0]] = words.slice(1).join(" ");
  }
  return out;
}

function assertEqual(actual, expected, what) {
  try {
    deepStrictEqual(actual, expected);
  } catch {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}
function assert(cond, what) {
  if (!cond) throw new Error(what);
}

// Calls a command through the page's bridge; answers {ok, value} or {ok:false, error}.
const INVOKE = `
  const [cmd, args, done] = arguments;
  window.__PELLORA__.invoke(cmd, args).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error }));`;

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test("the window opens on the embedded UI", async (d) => {
  await d.until("the entry page", async () => (await d.url()) === APP);
  assertEqual(await d.title(), "Pellora", "title");
  assert(await d.exec("return !!document.getElementById('root')"), "no #root element");
  assertEqual((await d.handles()).length, 1, "window count");
});

test("the entry page carries the exact policy header", async (d) => {
  // connect-src does not allow the page's own origin, so a fetch of the entry
  // page is refused and the violation report shows the policy as delivered.
  const policy = await d.execAsync(`
    const done = arguments[0];
    document.addEventListener("securitypolicyviolation", (e) => done(e.originalPolicy), { once: true });
    fetch("/index.html").catch(() => {});`);
  assertEqual(parsePolicy(policy), EXPECTED_POLICY, "policy");
});

test("the page's script start is in launch.log, whose first line is launch", async (d) => {
  await d.until("page: script started", async () => readLog().includes("ms page: script started\n"));
  assert(/^\+ *\d+ms launch\n/.test(readLog()), `first line: ${readLog().split("\n")[0]}`);
});

test("a bridge call reaches its command and answers", async (d) => {
  const r = await d.execAsync(INVOKE, "launch_mark", { step: "e2e bridge call" });
  assertEqual(r, { ok: true, value: null }, "launch_mark");
  await d.until("the note", async () => readLog().includes("ms page: e2e bridge call\n"));
  const bad = await d.execAsync(INVOKE, "launch_mark", { step: 5 });
  assertEqual(bad, { ok: false, error: "invalid args `step` for command `launch_mark`: invalid type: integer `5`, expected a string" }, "type error");
  const bytes = await d.execAsync(`const done = arguments[0];
    window.__PELLORA__.invoke("launch_mark", new ArrayBuffer(4)).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`);
  assertEqual(bytes, { ok: false, e: "invalid args `step` for command `launch_mark`: command launch_mark expected a value for key step but the IPC call used a bytes payload" }, "bytes payload");
});

test("a call nested too deep answers an error and the program goes on", async (d) => {
  const r = await d.execAsync(`const done = arguments[0];
    let step = "deep";
    for (let i = 0; i < 5000; i++) step = [step];
    window.__PELLORA__.invoke("launch_mark", { step }).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`);
  assertEqual(r, { ok: false, e: "JSON nested deeper than 1000 levels" }, "deep call");
  assertEqual(await d.execAsync(INVOKE, "launch_mark", { step: "e2e after the deep call" }), { ok: true, value: null }, "next call");
});

test("an unknown name never reaches a command body", async (d) => {
  for (const name of ["no_such_command", "Launch_mark", "launch_mark "]) {
    const r = await d.execAsync(INVOKE, name, { step: "e2e unknown name" });
    assertEqual(r, { ok: false, error: `Command ${name} not allowed by ACL` }, name);
  }
  await sleep(300);
  assert(!readLog().includes("e2e unknown name"), "an unknown name wrote a note");
});

test("a pellora-page frame cannot reach the bridge", async (d) => {
  await d.execAsync(`const done = arguments[0];
    const f = document.createElement("iframe");
    f.id = "e2e-frame";
    f.setAttribute("sandbox", "allow-scripts");
    f.onload = () => done(true);
    f.src = "pellora-page://localhost/e2e";
    document.body.appendChild(f);`);
  await d.frame(await d.find("#e2e-frame"));
  const seen = await d.exec(`
    parent.postMessage({ __pellora_bridge__: "call", id: 1, text: JSON.stringify({ cmd: "launch_mark", args: { step: "e2e from frame" } }) }, "*");
    top.postMessage({ __pellora_bridge__: "call", id: 2, text: JSON.stringify({ cmd: "launch_mark", args: { step: "e2e from frame" } }) }, "*");
    top.postMessage({ __pellora_bridge__: "call", id: 3, text: JSON.stringify({ cmd: "dialog_message", args: { message: "from a frame" } }) }, "*");
    return { bridge: typeof window.__PELLORA__, handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora), text: document.body ? document.body.innerText : "" };`);
  await d.parentFrame();
  assertEqual(seen, { bridge: "undefined", handler: "undefined", text: "no such page" }, "inside the frame");
  await sleep(500);
  assert(!readLog().includes("e2e from frame"), "a frame's message reached a command");
  assertEqual(await d.execAsync(INVOKE, "test_dialog_dismiss", {}), { ok: true, value: null }, "a frame opened a dialog");
  await d.exec(`document.getElementById("e2e-frame").remove()`);
});

test("an inline script is blocked", async (d) => {
  const r = await d.execAsync(`const done = arguments[0];
    let violated = null;
    document.addEventListener("securitypolicyviolation", (e) => { violated = e.effectiveDirective; }, { once: true });
    const s = document.createElement("script");
    s.textContent = "window.__e2e_inline_ran = true;";
    document.head.appendChild(s);
    setTimeout(() => done({ ran: window.__e2e_inline_ran === true, violated }), 200);`);
  assertEqual(r.ran, false, "inline script ran");
  assert(r.violated && r.violated.startsWith("script-src"), `violation: ${r.violated}`);
});

test("top-level navigation away from the app and new windows are refused", async (d) => {
  await d.exec(`window.open("pellora-page://localhost/other"); location.href = "pellora-page://localhost/away";`);
  await sleep(800);
  assertEqual(await d.url(), APP, "url after navigating away");
  assertEqual((await d.handles()).length, 1, "window count after window.open");
});

test("the top frame comes back to the app from about:blank", async (d) => {
  for (const away of ["about:blank", "about:blank#x", "about:srcdoc"]) {
    await d.exec(`location.href = arguments[0];`, away);
    await d.until(`the entry page after ${away}`, async () => (await d.url()) === APP && (await d.exec("return !!window.__PELLORA__ && document.readyState === 'complete'")));
    const r = await d.execAsync(INVOKE, "launch_mark", { step: "e2e back from blank" });
    assertEqual(r, { ok: true, value: null }, `a call after ${away}`);
  }
});

// A frame of another origin reads app assets with a synchronous request, the
// one kind of request the cross-origin checks did not stop.
const SYNC_READ = `
  const x = new XMLHttpRequest();
  try {
    x.open("GET", "pellora-app://localhost/index.html", false);
    x.send();
    return { answered: x.status === 200, read: x.responseText.includes('id="root"') };
  } catch (e) {
    return { answered: false, read: false };
  }`;

test("frames of other origins cannot read the app's assets", async (d) => {
  for (const src of ["pellora-page://localhost/e2e-read", `${hub.url}/health`]) {
    await d.execAsync(`const [src, done] = arguments;
      const f = document.createElement("iframe");
      f.id = "e2e-reader";
      f.onload = () => done(true);
      f.src = src;
      document.body.appendChild(f);`, src);
    await d.frame(await d.find("#e2e-reader"));
    const r = await d.exec(SYNC_READ);
    await d.parentFrame();
    await d.exec(`document.getElementById("e2e-reader").remove()`);
    assertEqual(r, { answered: false, read: false }, `a synchronous read from ${src}`);
  }
});

test("a link from a second launch reaches the running window once", async (d) => {
  await d.exec(`window.__e2e_links = 0; window.__PELLORA__.listen("connect-link", () => { window.__e2e_links++; });`);
  const second = spawnSync(binary, ["pellora://connect?app=github&org=0a1b"], { env, timeout: 20000 });
  assertEqual(second.status, 0, "second launch exit status");
  await d.until("the connect-link event", () => d.exec("return window.__e2e_links === 1"));
  assertEqual(await d.execAsync(INVOKE, "take_connect_link", {}), { ok: true, value: { app: "github", org: "0a1b" } }, "first take");
  assertEqual(await d.execAsync(INVOKE, "take_connect_link", {}), { ok: true, value: null }, "second take");
  assert(readLog().includes("ms deep link: connect github\n"), "deep link note");
});

test("calls in flight survive a reload", async (d) => {
  await d.exec(`for (let i = 0; i < 50; i++) window.__PELLORA__.invoke("launch_mark", { step: "e2e reload " + i }); location.reload();`);
  await sleep(500);
  await d.until("the reloaded page", async () => (await d.exec("return document.readyState")) === "complete");
  const r = await d.execAsync(INVOKE, "launch_mark", { step: "e2e after reload" });
  assertEqual(r, { ok: true, value: null }, "call after reload");
});

// ---- Turns through the stand-in Hub (on loopback, started by main) ----

const HUB_TOKEN = "e2e-token";
const hub = { url: null, child: null, port: 0 };

// The stand-in's first turn: events that are hard on the way to the page
// (separators JavaScript once forbade in strings, quotes and backslashes, a
// closing script tag, astral characters, large events (with characters past ASCII), nesting), many of them.
const SCRIPTED_TURN = [
  { type: "turn_start", turn_id: "e2e-scripted" },
  ...Array.from({ length: 300 }, (_, i) => ({
    type: "token",
    seq: i,
    text: [`piece ${i}`, "\u2028\u2029", "\"'\\`${x}", "</script>", "😀 ü €", "\u0001"][i % 6],
    ...(i % 50 === 7 ? { big: "x".repeat(200000) + " 😀 ü €" } : {}),
    ...(i % 10 === 3 ? { nested: { list: [1, 0.5, null, true, "s"], empty: {} } } : {}),
  })),
  { type: "message_done", message_id: "m-e2e-scripted", content: "done" },
];

// The stand-in's own echo turn for `text`, once its id is known.
const echoTurn = (id, text) => [
  { type: "turn_start", turn_id: id },
  { type: "token", text: `You said: ${text}` },
  { type: "message_done", message_id: `m-${id}`, content: "done" },
];

// The first start takes any free port; a restart takes the same one and
// accepts the tokens the program may hold.
async function startHub(restart = false) {
  const script = join(root, "scripted-turn.json");
  writeFileSync(script, JSON.stringify(SCRIPTED_TURN));
  const args = restart
    ? ["--port", String(hub.port), "--sessions", "12", ...[HUB_TOKEN, "signed-in-1", "signed-in-2"].flatMap((t) => ["--token", t])]
    : ["--port", "0", "--token", HUB_TOKEN, "--turn", script, "--sessions", "12"];
  const child = spawn(join(build, "pellora-test-hub"), args, { stdio: ["ignore", "pipe", "inherit"] });
  hub.child = child;
  const first = await Promise.race([
    new Promise((res) => createInterface({ input: child.stdout }).once("line", res)),
    new Promise((res) => child.once("exit", () => res(""))),
    sleep(15000).then(() => ""),
  ]);
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!m) throw new Error(`the stand-in Hub did not start: ${JSON.stringify(first)}`);
  hub.url = m[1];
  hub.port = Number(new URL(m[1]).port);
}

async function stopHub() {
  const child = hub.child;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((res) => child.once("exit", res));
  child.kill("SIGTERM");
  if (!(await Promise.race([exited.then(() => true), sleep(10000).then(() => false)]))) child.kill("SIGKILL");
}

// Sends one turn with a fresh channel (passed as the object itself, or as its
// text when `asText`); answers the call's outcome, the messages seen, and how
// many had arrived when the call settled. It waits a little after the answer
// so a message that comes late is seen.
const TURN = `
  const sendTurn = (sessionId, body, asText) => new Promise((resolve) => {
    const seen = [];
    const ch = window.__PELLORA__.channel((m) => seen.push(m));
    const settled = (outcome) => {
      const atAnswer = seen.length;
      setTimeout(() => { ch.close(); resolve({ ...outcome, atAnswer, seen }); }, 300);
    };
    window.__PELLORA__.invoke("send_turn", { sessionId, body, onEvent: asText ? ch.toJSON() : ch }).then(
      (value) => settled({ ok: true, value: value === undefined ? null : value }),
      (error) => settled({ ok: false, error }));
  });`;
const SEND_TURN = `${TURN}
  const [sessionId, body, asText, done] = arguments;
  sendTurn(sessionId, body, asText).then(done);`;

// Checks one echo turn's outcome and answers its turn number.
function echoNumber(r, text, what) {
  assertEqual({ ok: r.ok, value: r.value, error: r.error }, { ok: true, value: null, error: undefined }, `${what}: outcome`);
  const id = r.seen[0] && r.seen[0].turn_id;
  const m = /^turn-(\d+)$/.exec(id);
  assert(m, `${what}: turn id ${JSON.stringify(id)}`);
  assertEqual(r.seen, echoTurn(id, text), `${what}: events`);
  assertEqual(r.atAnswer, 3, `${what}: events seen when the call settled`);
  return Number(m[1]);
}

test("a turn without settings fails before anything is sent, then the settings are saved", async (d) => {
  const before = await d.execAsync(SEND_TURN, "e2e-session", { text: "too early" }, false);
  assertEqual(before, { ok: false, error: "settings: not configured", atAnswer: 0, seen: [] }, "send_turn before save_settings");
  const saved = await d.execAsync(INVOKE, "save_settings", { hubUrl: hub.url, token: HUB_TOKEN });
  assertEqual(saved, { ok: true, value: null }, "save_settings");
  assertEqual(await d.execAsync(INVOKE, "load_settings", {}), { ok: true, value: { has_token: true, hub_url: hub.url } }, "load_settings");
});

test("a turn's events reach the page's channel in the Hub's order, all before the answer", async (d) => {
  const r = await d.execAsync(SEND_TURN, "e2e-session", { text: "scripted" }, false);
  assertEqual({ ok: r.ok, value: r.value, error: r.error }, { ok: true, value: null, error: undefined }, "outcome");
  for (let i = 0; i < Math.min(r.seen.length, SCRIPTED_TURN.length); i++) assertEqual(r.seen[i], SCRIPTED_TURN[i], `message ${i}`);
  assertEqual(r.seen.length, SCRIPTED_TURN.length, "message count");
  assertEqual(r.atAnswer, SCRIPTED_TURN.length, "messages seen when the call settled");
});

test("turns at once each keep their own channel, in order", async (d) => {
  const texts = Array.from({ length: 8 }, (_, i) => `at once ${i}`);
  const all = await d.execAsync(`${TURN}
    const [sessionId, texts, done] = arguments;
    Promise.all(texts.map((text, i) => sendTurn(sessionId, { text }, i % 2 === 1))).then(done);`, "e2e-session", texts);
  const numbers = all.map((r, i) => echoNumber(r, texts[i], `turn ${i}`));
  assertEqual(new Set(numbers).size, texts.length, "distinct turns");
});

test("a channel argument not of the channel form is refused before the body runs", async (d) => {
  const first = echoNumber(await d.execAsync(SEND_TURN, "e2e-session", { text: "before" }, true), "before", "turn before");
  for (const value of ["7", "__CHANNEL__:", "__CHANNEL__:1x", "__CHANNEL__:-1", "channel:1"]) {
    const r = await d.execAsync(INVOKE, "send_turn", { sessionId: "e2e-session", body: { text: "refused" }, onEvent: value });
    assertEqual(r, { ok: false, error: `invalid channel value \`${value}\`, expected a string in the \`__CHANNEL__:ID\` format` }, value);
  }
  const typed = await d.execAsync(INVOKE, "send_turn", { sessionId: "e2e-session", body: { text: "refused" }, onEvent: 7 });
  assertEqual(typed, { ok: false, error: "invalid args `onEvent` for command `send_turn`: invalid type: integer `7`, expected a string" }, "a number");
  // The stand-in numbers the turns posted to it: none came between these two.
  const next = echoNumber(await d.execAsync(SEND_TURN, "e2e-session", { text: "after" }, false), "after", "turn after");
  assertEqual(next, first + 1, "turn number after the refused calls");
});

// ---- The app: sign-in, the frame, settings, the shell's facilities ----

const shots = join(build, "e2e-shots");
rmSync(shots, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
// Saves the view as e2e-shots/<name>.png once the page has painted twice.
async function shot(d, name) {
  await d.execAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));");
  writeFileSync(join(shots, `${name}.png`), await d.screenshot());
}
const bodyHas = (d, text) => d.exec("return document.body.innerText.includes(arguments[0])", text);
const has = (d, css) => d.exec("return !!document.querySelector(arguments[0])", css);
// Clicks the button whose text or accessible name is `name`, as a person would.
async function press(d, name) {
  const found = await d.exec(`
    document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
    const b = [...document.querySelectorAll("button, summary")].find(
      (e) => e.textContent.trim() === arguments[0] || e.getAttribute("aria-label") === arguments[0]);
    if (!b) return false;
    b.setAttribute("data-e2e-target", "1");
    return true;`, name);
  assert(found, `no button "${name}"`);
  await d.click("[data-e2e-target]");
}
const storageKeys = (d) => d.exec("return Object.keys(localStorage).sort()");

test("device sign-in from setup: the code while pending, then settings, the terms and the frame", async (d) => {
  await d.setRect(1440, 900);
  assertEqual((await d.execAsync(INVOKE, "sign_out", { everywhere: false })).ok, true, "sign_out");
  await d.exec("localStorage.clear(); location.reload();");
  await d.until("the sign-in screen", () => bodyHas(d, "Sign in to Pellora"));
  assert(await bodyHas(d, "Use your Vantorel account."), "sign-in hint");
  await shot(d, "setup-light");
  await press(d, "Sign in with Vantorel");
  const code = await d.until("the sign-in code", () => d.exec("const c = document.querySelector('[aria-label=\"Sign-in code\"]'); return c && c.textContent"));
  assert(/^PLRA-\d{4}$/.test(code), `code ${code}`);
  assert(await bodyHas(d, "Waiting for the confirmation…"), "waiting hint");
  // The stand-in answers "pending" first, then "ok": the first sign-in opens
  // settings, since the platform account is not linked.
  await d.until("settings after the sign-in", () => has(d, 'nav[aria-label="Settings sections"]'), 20000);
  const settings = await d.execAsync(INVOKE, "load_settings", {});
  assertEqual(settings, { ok: true, value: { has_token: true, hub_url: hub.url } }, "settings after the sign-in");
  assertEqual(await d.exec("return JSON.parse(localStorage.getItem('pellora.launch'))"), { hub_url: hub.url }, "launch key");
});

test("the settings shell opens on the account, closes with Escape and its button", async (d) => {
  await d.until("the account pane", () => bodyHas(d, "Signed in to Pellora as Ana Lima (ana@example.com)."));
  await d.until("the devices", () => bodyHas(d, "Office desktop"));
  assert(await bodyHas(d, "This laptop (this computer)"), "the current device");
  assert(await has(d, 'button[aria-label="Sign out Office desktop"]'), "sign-out of the other device");
  assert(!(await has(d, 'button[aria-label="Sign out This laptop"]')), "the current device has no sign-out");
  assertEqual(await d.exec("return document.querySelector('[aria-current=page]').textContent"), "Vantorel account", "section");
  await shot(d, "settings-light");
  await d.key("\uE00C");
  // The terms come next: they were not accepted yet.
  await d.until("the terms", () => has(d, '[role="dialog"][aria-labelledby="terms-title"]'));
  assert(await bodyHas(d, "Before you start"), "terms title");
  await shot(d, "terms-light");
  await press(d, "Accept and continue");
  await d.until("the frame", () => has(d, 'nav[aria-label="Chats"]'));
  await press(d, "Settings");
  await d.until("settings again", () => has(d, 'nav[aria-label="Settings sections"]'));
  await press(d, "Close settings");
  await d.until("the frame again", () => has(d, 'nav[aria-label="Chats"]'));
});

test("the frame: grouped chats, the Hub status, the sidebar toggle kept in storage", async (d) => {
  await d.until("the chats", () => bodyHas(d, "Quarterly plan"));
  const groups = await d.exec("return [...document.querySelectorAll('.chats h2')].map((h) => h.textContent)");
  assert(groups[0] === "Today" && groups.includes("Yesterday"), `groups ${JSON.stringify(groups)}`);
  await d.until("connected", () => d.exec("return document.querySelector('.hub-status').textContent === 'Connected'"));
  assertEqual(await d.exec("return document.querySelector('.hub-status').title"), `Pellora Hub at ${hub.url}`, "status tooltip");
  await shot(d, "frame-light");
  await press(d, "Hide sidebar");
  await d.until("the sidebar hidden", async () => !(await has(d, 'nav[aria-label="Chats"]')));
  assert(await has(d, 'button[aria-label="New chat"]'), "the top bar's own new-chat button");
  assertEqual(await d.exec("return localStorage.getItem('pellora.sidebar')"), '"collapsed"', "stored collapsed");
  await press(d, "Show sidebar");
  await d.until("the sidebar back", () => has(d, 'nav[aria-label="Chats"]'));
  assertEqual(await d.exec("return localStorage.getItem('pellora.sidebar')"), '"open"', "stored open");
  await press(d, "Quarterly plan");
  assertEqual(await d.exec("return document.querySelector('[aria-current=page] .chat-title').textContent"), "Quarterly plan", "current chat");
  await d.until("its title on top", () => d.exec("return document.querySelector('.chat-heading').textContent === 'Quarterly plan'"));
});

test("a dropped file reaches the page's drop listener, with the overlay while it is over", async (d) => {
  await d.exec(`window.__e2e_drops = []; window.__e2e_overlay = false;
    window.__PELLORA__.listen("drag-drop", (e) => {
      window.__e2e_drops.push(e);
      if (e.type === "over") requestAnimationFrame(() => { window.__e2e_overlay = window.__e2e_overlay || !!document.querySelector(".drop-overlay"); });
    });`);
  assertEqual(await d.execAsync(INVOKE, "test_drop", { paths: ["/tmp/report.pdf", "/tmp/ü space.csv"] }), { ok: true, value: null }, "test_drop");
  await d.until("the drop", () => d.exec("return window.__e2e_drops.length === 2"));
  assertEqual(await d.exec("return window.__e2e_drops"), [{ type: "over" }, { type: "drop", paths: ["/tmp/report.pdf", "/tmp/ü space.csv"] }], "events");
  await d.until("the overlay gone after the drop", async () => !(await has(d, ".drop-overlay")));
});

test("dialogs: scripted answers carry the page's filters and titles, and a real message box opens", async (d) => {
  assertEqual((await d.execAsync(INVOKE, "test_dialog_script", { answers: ["/tmp/a.pdf", null, true] })).ok, true, "script");
  const open = await d.execAsync(INVOKE, "dialog_open", { directory: false, multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] });
  assertEqual(open, { ok: true, value: "/tmp/a.pdf" }, "open");
  assertEqual(await d.execAsync(INVOKE, "dialog_save", { title: "Extract x.zip into a new folder", defaultPath: "/home/x" }), { ok: true, value: null }, "save cancelled");
  assertEqual(await d.execAsync(INVOKE, "dialog_message", { message: "Sure?", title: "Pellora", kind: "warning", buttons: "yes_no" }), { ok: true, value: true }, "message");
  assertEqual((await d.execAsync(INVOKE, "test_dialog_seen", {})).value, [
    { kind: "open", directory: false, multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] },
    { kind: "save", title: "Extract x.zip into a new folder", defaultPath: "/home/x", filters: [] },
    { kind: "message", title: "Pellora", message: "Sure?", messageKind: "warning", buttons: "yes_no" },
  ], "requests seen");
  const bad = await d.execAsync(INVOKE, "dialog_message", { message: "x", kind: "shout" });
  assertEqual(bad, { ok: false, error: "invalid args `kind` for command `dialog_message`: expected warning, info or error" }, "a wrong kind");
  // No script left: the real message box opens, and answers No when dismissed.
  await d.exec(`window.__e2e_box = "pending"; window.__PELLORA__.invoke("dialog_message", { message: "Really?", title: "Pellora", kind: "warning", buttons: "yes_no" }).then((v) => { window.__e2e_box = v; });`);
  const kind = await d.until("the message box", async () => (await d.execAsync(INVOKE, "test_dialog_dismiss", {})).value);
  assertEqual(kind, "message", "dialog kind");
  await d.until("its answer", () => d.exec("return window.__e2e_box === false"));
  await d.exec(`window.__e2e_pick = "pending"; window.__PELLORA__.invoke("dialog_open", { directory: true }).then((v) => { window.__e2e_pick = v; });`);
  assertEqual(await d.until("the folder dialog", async () => (await d.execAsync(INVOKE, "test_dialog_dismiss", {})).value), "open", "folder dialog");
  await d.until("its answer", () => d.exec("return window.__e2e_pick === null"));
  assertEqual(await d.execAsync(INVOKE, "window_attention", { kind: "informational" }), { ok: true, value: null }, "attention");
  assertEqual(await d.execAsync(INVOKE, "notification_request", {}), { ok: true, value: "granted" }, "notification permission");
});

test("the offline banner shows while the Hub is stopped and goes when it returns", async (d) => {
  await stopHub();
  await d.exec("location.reload()");
  await d.until("the offline banner", () => bodyHas(d, "Can't reach the Pellora server. Your message is kept."), 20000);
  await d.until("offline status", () => d.exec("return document.querySelector('.hub-status').textContent === 'Offline'"));
  assertEqual(await d.exec("return document.querySelector('.hub-status').title"), `Can't reach the Pellora Hub at ${hub.url}. Is Tailscale on?`, "offline tooltip");
  // The cached chats stay shown meanwhile.
  assert(await bodyHas(d, "Quarterly plan"), "cached chats");
  await shot(d, "frame-offline-light");
  await startHub(true);
  await d.until("connected again", () => d.exec("return document.querySelector('.hub-status').textContent === 'Connected'"), 20000);
  assert(!(await bodyHas(d, "Can't reach the Pellora server.")), "the banner is gone");
});

test("dark: the frame and settings follow the desktop's dark preference", async (d) => {
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  const bg = await d.exec("return getComputedStyle(document.documentElement).backgroundColor");
  assertEqual(bg, "rgb(21, 20, 19)", "dark background");
  await shot(d, "frame-dark");
  await press(d, "Settings");
  await d.until("settings", () => bodyHas(d, "Office desktop"));
  await shot(d, "settings-dark");
  await press(d, "Close settings");
});

test("sign-out clears the cached keys but keeps the folder map and the sidebar", async (d) => {
  await d.exec(`localStorage.setItem("pellora.tessel-connections.Acme", "[]");
    localStorage.setItem("pellora.tessel-account", '{"state":"linked"}');
    localStorage.setItem("pellora.sessionWorkspaces", '{"chat-1":"w1"}');`);
  const before = await storageKeys(d);
  for (const k of ["pellora.launch", "pellora.sessions", "pellora.sidebar"]) assert(before.includes(k), `${k} before sign-out`);
  await press(d, "Settings");
  await d.until("the account pane", () => bodyHas(d, "Signed in to Pellora as"));
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [true] });
  await press(d, "Sign out");
  await d.until("the sign-in screen", () => bodyHas(d, "Sign in to Pellora"));
  assertEqual(await storageKeys(d), ["pellora.sessionWorkspaces", "pellora.sidebar"], "keys after sign-out");
  assertEqual((await d.execAsync(INVOKE, "test_dialog_seen", {})).value[0].message, "Sign out of Pellora on this computer?", "question");
  assertEqual((await d.execAsync(INVOKE, "load_settings", {})).value.has_token, false, "token gone");
  await shot(d, "setup-dark");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: false });
});

// ---- Pages of the chat's folder in a frame ----

test("a page of the chat's folder shows in a frame with its neighbours, opaque and without the bridge", async (d) => {
  const folder = join(root, "site-folder");
  mkdirSync(join(folder, "site"), { recursive: true });
  writeFileSync(join(folder, "site", "index.html"),
    '<!doctype html><link rel="stylesheet" href="style.css"><body><p id="p">hello</p><img id="logo" src="logo.png"></body>');
  writeFileSync(join(folder, "site", "style.css"), "#p { color: rgb(1, 2, 3); }");
  // A 1×1 PNG.
  writeFileSync(join(folder, "site", "logo.png"), Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"));
  writeFileSync(join(folder, ".env"), "TOKEN=secret\n");
  const opened = await d.execAsync(INVOKE, "workspaces_open", { path: folder });
  assert(opened.ok, `workspaces_open: ${JSON.stringify(opened)}`);
  const page = await d.execAsync(INVOKE, "workspace_page_url", { workspaceId: opened.value.id, href: "site/index.html" });
  assert(page.ok && page.value.path === "site/index.html", `workspace_page_url: ${JSON.stringify(page)}`);
  const base = page.value.url.slice(0, page.value.url.length - "site/index.html".length);
  const frameAt = async (id, src) => {
    await d.execAsync(`const [id, src, done] = arguments;
      const f = document.createElement("iframe");
      f.id = id;
      f.setAttribute("sandbox", "allow-scripts");
      f.onload = () => done(true);
      f.src = src;
      document.body.appendChild(f);`, id, src);
    await d.frame(await d.find(`#${id}`));
  };
  await frameAt("e2e-page", page.value.url);
  await d.until("the image", async () => d.exec("return document.getElementById('logo').complete"));
  const seen = await d.exec(`return {
    origin: self.origin,
    color: getComputedStyle(document.getElementById("p")).color,
    image: document.getElementById("logo").naturalWidth,
    bridge: typeof window.__PELLORA__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellora) };`);
  await d.parentFrame();
  assertEqual(seen, { origin: "null", color: "rgb(1, 2, 3)", image: 1, bridge: "undefined", handler: "undefined" }, "inside the page");
  for (const [id, rel] of [["e2e-env", ".env"], ["e2e-climb", "site/%2E%2E/.env"], ["e2e-none", "site/none.html"]]) {
    await frameAt(id, base + rel);
    const text = await d.exec("return document.body ? document.body.innerText : ''");
    await d.parentFrame();
    assertEqual(text, "no such page", rel);
  }
  await d.exec(`for (const id of ["e2e-page", "e2e-env", "e2e-climb", "e2e-none"]) document.getElementById(id).remove();`);
});

// ---- The platform window, against the stand-in platform (through the test build's proxy) ----

const xdotool = (...args) => spawnSync("xdotool", args, { encoding: "utf8", env });
const visibleWindow = (title) => xdotool("search", "--onlyvisible", "--name", `^${title}$`).stdout.trim().split("\n").filter(Boolean);

test("the platform window sends outside pages to the system and stays on its page", async (d) => {
  assertEqual(await d.execAsync(INVOKE, "open_tessel", { path: "/e2e/start" }), { ok: true, value: null }, "open_tessel");
  await d.until("the page still there", async () => platform.seen("/e2e/still-here").length === 1);
  assertEqual(platform.seen("/e2e/still-here")[0].query, `?u=${encodeURIComponent(`https://${APP_HOST}/e2e/start`)}`, "where the page stood");
  assertEqual(openedLinks(), ["https://outside.example/page"], "handed to the system");
  assert(readWindowLog().includes(" left the window: https://outside.example/page\n"), "log of the outside page");
  await d.until("the session kept", async () => readWindowLog().includes(" session kept: tessel_session\n"));
  assertEqual((await d.handles()).length, 1, "the driven window count");
  const bad = await d.execAsync(INVOKE, "open_tessel", { path: "//evil.example/" });
  assertEqual(bad, { ok: false, error: "not an Tessel path: //evil.example/" }, "a path that leaves the platform");
});

test("a clicked window.open makes a pop-up of the size asked", async (d) => {
  assertEqual(await d.execAsync(INVOKE, "open_tessel", { path: "/e2e/popup" }), { ok: true, value: null }, "open_tessel");
  await d.until("the pop-up page", async () => platform.seen("/e2e/popup").length === 1);
  await sleep(800);
  const [win] = visibleWindow("Vantorel Tessel");
  assert(win, "the platform window is not shown");
  xdotool("mousemove", "--window", win, "300", "300");
  xdotool("click", "1");
  await d.until("the pop-up's size", async () => platform.seen("/e2e/size").length === 1, 20000);
  assertEqual(platform.seen("/e2e/size")[0].query, "?w=420&h=360", "pop-up size");
  assertEqual(visibleWindow("popped").length, 1, "the pop-up titled by its page");
});

test("the connect flow reaches the system browser, handing the link off once", async (d) => {
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "gmail", name: "Gmail", org: null });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 20000);
  await sleep(500);
  assertEqual(openedLinks().filter((l) => l.includes("composio")), ["https://app.composio.dev/link/e2e-abc"], "hand-off");
  assert(readWindowLog().includes(" connect: Browser at app.composio.dev/link/e2e-abc: finishing in the system browser\n"), "log");
  const bad = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "Gmail" });
  assertEqual(bad, { ok: false, error: "not an Tessel application: Gmail" }, "bad slug");
  assertEqual((await d.execAsync(INVOKE, "tessel_connect_stage", {})).value, "browser", "stage after a bad slug");
  assertEqual(await d.execAsync(INVOKE, "close_tessel_connect", {}), { ok: true, value: null }, "close");
  assertEqual((await d.execAsync(INVOKE, "tessel_connect_stage", {})).value, "idle", "stage after close");
  await d.until("the windows hidden", async () => visibleWindow("Vantorel Tessel").length === 0 && visibleWindow("popped").length === 0);
});

test("a runner that finds neither page reports it moved, and the page stays", async (d) => {
  platform.state.moved = true;
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "gmail" });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage moved", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "moved", 20000);
  platform.state.moved = false;
  assert(readWindowLog().includes(" connect: Moved at /vantorel_plus/dashboard: Tessel kept the window on neither its Agent Apps page"), "log");
  // The report is judged when its answer comes (where WebKit tells the main
  // frame), then cancelled: asked once, never followed by another hop.
  assertEqual(platform.state.requests.filter((q) => q.path.startsWith("/__pellora/")).length, 1, "report requests");
  await d.execAsync(INVOKE, "close_tessel_connect", {});
});

test("the connect flow switches to the asked organization first", async (d) => {
  const before = openedLinks().length;
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { org: "Acme & Co", slug: "gmail", name: "Gmail" });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 20000);
  assertEqual(platform.seen("/vantorel_plus/organization_switcher/update").map((q) => q.query), ["?to=acme&x=1"], "the switch");
  await d.until("the hand-off", async () => openedLinks().length > before);
  await sleep(300);
  assertEqual(openedLinks().slice(before), ["https://app.composio.dev/link/e2e-abc"], "hand-off after a new start");
  await d.execAsync(INVOKE, "close_tessel_connect", {});
});

test("without the new layout the runner fills the old Connections form", async (d) => {
  platform.state.oldOnly = true;
  const before = openedLinks().length;
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "gmail", name: "Gmail" });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 30000);
  platform.state.oldOnly = false;
  await d.until("the hand-off", async () => openedLinks().length > before);
  await sleep(300);
  assertEqual(openedLinks().slice(before), ["https://app.composio.dev/link/e2e-old?connection%5Bdisplay_name%5D=Gmail"], "hand-off");
  assert(readWindowLog().includes(" connect: on the old Connections layout (Create connection) at /vantorel_plus/connections\n"), "log");
  await d.execAsync(INVOKE, "close_tessel_connect", {});
});

test("the close button hides the window; reopening keeps its cookies", async (d) => {
  assertEqual(await d.execAsync(INVOKE, "open_tessel_connect", {}), { ok: true, value: null }, "open_tessel_connect");
  await d.until("shown", async () => visibleWindow("Vantorel Tessel").length === 1);
  const [win] = visibleWindow("Vantorel Tessel");
  const closed = spawnSync("python3", [join(here, "wm_close.py"), win], { env, encoding: "utf8" });
  assertEqual(closed.status, 0, `wm_close: ${closed.stderr}`);
  await d.until("hidden", async () => visibleWindow("Vantorel Tessel").length === 0);
  assertEqual((await d.execAsync(INVOKE, "tessel_connect_stage", {})).value, "closed", "stage after closing while started");
  assertEqual(await d.execAsync(INVOKE, "open_tessel", { path: "/e2e/again" }), { ok: true, value: null }, "open_tessel");
  await d.until("the page", async () => platform.seen("/e2e/again").length === 1);
  assert(platform.seen("/e2e/again")[0].cookie.includes("tessel_session=kept-e2e"), "cookie after reopening");
  assertEqual(visibleWindow("Vantorel Tessel").length, 1, "shown again");
  await d.execAsync(INVOKE, "close_tessel_connect", {});
});

test("the connections are read with the window's session", async (d) => {
  const r = await d.execAsync(INVOKE, "tessel_connections", {});
  assertEqual(r, { ok: true, value: { agentApps: '<div data-controller="connections-filter">apps</div>',
    connections: '<div id="connections_side_panel">old</div>', connectionStatus: { gmail: { connected: true } } } }, "read");
  platform.state.signedOut = true;
  assertEqual(await d.execAsync(INVOKE, "tessel_connections", { org: null }), { ok: false, error: "tessel_signed_out" }, "signed out");
  platform.state.signedOut = false;
  platform.state.changed = true;
  assertEqual(await d.execAsync(INVOKE, "tessel_connections", {}), { ok: false, error: "tessel_connections_unavailable" }, "changed");
  platform.state.changed = false;
  assert(readWindowLog().includes(" connections: layout: neither found (tessel_signed_out)\n"), "signed-out note");
});

// A second program, started after the first one ended: the kept sign-in comes back.
const secondTests = [];
secondTests.push({
  name: "the kept session cookie is sent on the first request of a new program",
  fn: async (d) => {
    const before = platform.state.requests.length;
    assertEqual(await d.execAsync(INVOKE, "open_tessel", { path: "/e2e/second" }), { ok: true, value: null }, "open_tessel");
    await d.until("the page", async () => platform.seen("/e2e/second").length === 1);
    const first = platform.state.requests.slice(before).find((r) => r.host === APP_HOST);
    assertEqual(first.path, "/e2e/second", "the first request");
    assert(first.cookie.includes("tessel_session=kept-e2e"), `cookie of the first request: ${JSON.stringify(first.cookie)}`);
    assert(/ session restored: 1 cookies\n/.test(readWindowLog()), "restore note");
  },
});

// Whether an instance of the program holds its name on the session bus.
function instanceRunning() {
  const r = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", "string:ai.vantorel.pellora"], { encoding: "utf8" });
  return r.stdout.includes("boolean true");
}

async function waitFor(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await fn()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Without the driver: the program started as a person starts it.
const plainTests = [];
plainTests.push({
  name: "closing the driven window ends the program",
  fn: async () => waitFor("the instance to exit", () => !instanceRunning()),
});
plainTests.push({
  name: "a plain start with a link shows the UI, takes the link, leaks no descriptor and ends on SIGTERM",
  fn: async () => {
    const state = join(root, "plain-state");
    const plainEnv = { ...env, XDG_STATE_HOME: state };
    delete plainEnv.WEBKIT_INSPECTOR_SERVER;
    const log = join(state, "Pellora", "launch.log");
    const child = spawn(binary, ["pellora://connect?app=zoom"], { env: plainEnv, stdio: "ignore" });
    const exited = new Promise((res) => child.on("exit", (code, signal) => res({ code, signal })));
    try {
      await waitFor("page: script started", () => existsSync(log) && readFileSync(log, "utf8").includes("ms page: script started\n"), 30000);
      assert(readFileSync(log, "utf8").includes("ms deep link: connect zoom\n"), "launch link note");
      await sleep(300);
      const leaks = [];
      for (const fd of readdirSync(`/proc/${child.pid}/fdinfo`)) {
        if (Number(fd) <= 2) continue;
        let flags;
        try {
          flags = parseInt(/flags:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/fdinfo/${fd}`, "utf8"))[1], 8);
        } catch {
          continue; // closed meanwhile
        }
        if (!(flags & 0o2000000)) leaks.push(fd);
      }
      assertEqual(leaks, [], "descriptors without close-on-exec");
    } finally {
      child.kill("SIGTERM");
    }
    const end = await Promise.race([exited, sleep(10000).then(() => null)]);
    if (!end) child.kill("SIGKILL");
    assertEqual(end, { code: 0, signal: null }, "exit after SIGTERM");
  },
});

async function main() {
  if (!existsSync(binary)) throw new Error(`no ${binary}`);
  const port = 4444 + (process.pid % 1000);
  platform = await startPlatform(root);
  Object.assign(env, platform.env);
  const driverProcess = startDriver(port, env);
  const d = new Driver(port);
  let passed = 0, failed = 0;
  const runOne = async (name, fn) => {
    try {
      await fn();
      passed++;
      console.log(`ok   ${name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e.message}`);
    }
  };
  try {
    await startHub();
    await d.waitReady();
    await d.start(binary);
    // PELLORA_E2E_ONLY narrows a run to the tests whose names hold it.
    const only = process.env.PELLORA_E2E_ONLY || "";
    for (const t of tests)
      if (t.name.includes(only))
        await runOne(t.name, async () => {
          try {
            await t.fn(d);
          } catch (e) {
            // What the window showed when it failed, to read beside the message.
            const text = await d.exec("return document.body.innerText").catch(() => "");
            await shot(d, `failed-${tests.indexOf(t)}`).catch(() => {});
            throw new Error(`${e.message}\n  page text: ${JSON.stringify(String(text).slice(0, 400))}`);
          }
        });
    await d.quit();
    await waitFor("the first program to exit", () => !instanceRunning());
    await d.start(binary);
    for (const t of secondTests) if (t.name.includes(only)) await runOne(t.name, () => t.fn(d));
  } catch (e) {
    failed++;
    console.log(`FAIL session: ${e.message}`);
  } finally {
    await d.quit();
    driverProcess.kill("SIGTERM");
    await stopHub();
    platform.close();
  }
  for (const t of plainTests) await runOne(t.name, () => t.fn());
  console.log(`${passed} passed, ${failed} failed`);
  rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  process.exit(failed ? 1 : 0);
}

main();
