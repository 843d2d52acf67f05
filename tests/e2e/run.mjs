// End-to-end suite: WebKitWebDriver drives the real pellora binary.
// Usage: node tests/e2e/run.mjs BUILD_DIR (inside a display and a session bus).
import { deepStrictEqual } from "node:assert";
import { createHash } from "node:crypto";
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, existsSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { createInterface } from "node:readline";
import { startReadyDriver } from "./webdriver.mjs";
import { startPlatform, APP_HOST } from "./platform.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const source = resolve(here, "../..");
const build = resolve(process.argv[2] || "build/test");
const binary = join(build, "pellora");
const APP = "pellora-app://localhost/";

const root = mkdtempSync(join(tmpdir(), "pellora-e2e-"));
const env = { ...process.env };
// The program's own home folder (settings, folder records and seals) lives in the run's folder.
env.PELLORA_HOME = join(root, "pellora-home");
for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
  env[name] = join(root, leaf);
  mkdirSync(env[name], { recursive: true });
}
// The Pellora home folder, with one user skill and one the resolution leaves out.
env.PELLORA_HOME = join(root, "pellora-home");
for (const [dir, text] of [
  ["weekly-notes", "---\nname: weekly-notes\ndescription: Turns meeting notes into a weekly summary\n---\n\n# Weekly notes\n"],
  ["Bad_Skill", "---\nname: Bad_Skill\ndescription: A name the resolution refuses\n---\n"],
]) {
  mkdirSync(join(env.PELLORA_HOME, "skills", dir), { recursive: true });
  writeFileSync(join(env.PELLORA_HOME, "skills", dir, "SKILL.md"), text);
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
  `[Desktop Entry]\nType=Application\nName=e2e recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;text/plain;\n`);
writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/https=e2e-recorder.desktop\nx-scheme-handler/http=e2e-recorder.desktop\n" +
  "x-scheme-handler/mailto=e2e-recorder.desktop\ntext/plain=e2e-recorder.desktop\n");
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

// Reloads the page (after `script`, run with `args` first) and waits for the
// new document: the old one still shows what a check is looking for.
async function reloadPage(d, script = "", ...args) {
  await d.exec(`${script}; window.__e2e_old_page = true; location.reload();`, ...args);
  await d.until("the reloaded page", async () =>
    (await d.exec("return window.__e2e_old_page === undefined && document.readyState === 'complete' && !!window.__PELLORA__").catch(() => false)));
}

// launch_mark runs on the serial lane, in call order: once a marker made now
// is in launch.log, every call that reached a command before it has run too.
async function markerNoted(d, step) {
  assertEqual(await d.execAsync(INVOKE, "launch_mark", { step }), { ok: true, value: null }, `marker ${step}`);
  await d.until(`the note ${step}`, async () => readLog().includes(`ms page: ${step}\n`));
}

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
  await markerNoted(d, "e2e after the unknown names");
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
  // Messages posted to a window arrive in order: once the top window's own
  // message is in, the frame's were handled, and any call they made reached
  // the serial lane before the marker.
  await d.execAsync(`const done = arguments[0];
    addEventListener("message", function seen(e) {
      if (e.data !== "e2e after the frame") return;
      removeEventListener("message", seen);
      done(true);
    });
    postMessage("e2e after the frame", "*");`);
  await markerNoted(d, "e2e after the frame messages");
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
  // A page of the stand-in Hub, so that its answer, on which the navigation
  // is decided, shows in the Hub's log.
  const away = `${hub.url}/e2e-away`, from = hub.log.length;
  await d.exec("window.__e2e_before_away = true;");
  const opened = await d.exec(`return window.open("pellora-page://localhost/other");`);
  assertEqual(opened, null, "window.open gave a window");
  await d.exec(`location.href = arguments[0];`, away);
  await d.until("the answer to the navigation", async () => hub.log.slice(from).includes("GET /e2e-away "));
  await markerNoted(d, "e2e after navigating away");
  assertEqual(await d.url(), APP, "url after navigating away");
  assert(await d.exec("return window.__e2e_before_away === true"), "the page was replaced");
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
  await d.until("the running instance's page start in its log", async () => readLog().includes("ms page: script started\n"));
  const before = readLog();
  const second = spawnSync(binary, ["pellora://connect?app=github&org=0a1b"], { env, timeout: 20000 });
  assertEqual(second.status, 0, "second launch exit status");
  await d.until("the connect-link event", () => d.exec("return window.__e2e_links === 1"));
  assertEqual(await d.execAsync(INVOKE, "take_connect_link", {}), { ok: true, value: { app: "github", org: "0a1b" } }, "first take");
  assertEqual(await d.execAsync(INVOKE, "take_connect_link", {}), { ok: true, value: null }, "second take");
  await d.until("the deep link note", async () => readLog().includes("ms deep link: connect github\n"));
  // The second process must leave the running instance's log alone: not
  // truncated (which leaves NUL bytes where the first one goes on writing),
  // no second "launch" line.
  const after = readLog();
  assert(after.startsWith(before), `the log no longer begins with the first instance's lines: ${JSON.stringify(after.slice(0, 200))}`);
  assert(!after.includes("\0"), "the log holds NUL bytes");
  assertEqual(after.match(/ms launch\n/g).length, 1, "launch lines");
});

test("links handed over together are judged one by one: a bad one is refused, the good one still arrives", async (d) => {
  await d.exec("window.__e2e_links = 0;");
  const second = spawnSync(binary, ["pellora://connect?app=%zz", "pellora://connect?app=slack"], { env, timeout: 20000 });
  assertEqual(second.status, 0, "second launch exit status");
  await d.until("the connect-link event", () => d.exec("return window.__e2e_links === 1"));
  assertEqual(await d.execAsync(INVOKE, "take_connect_link", {}), { ok: true, value: { app: "slack", org: null } }, "take");
  await d.until("the notes", async () => readLog().includes("ms deep link: connect slack\n"));
  const log = readLog();
  const refused = log.indexOf("ms deep link refused: "), accepted = log.indexOf("ms deep link: connect slack\n");
  assert(refused >= 0 && refused < accepted, `the bad link's note, before the good one's: ${JSON.stringify(log.slice(-300))}`);
});

test("calls in flight survive a reload", async (d) => {
  await reloadPage(d, `for (let i = 0; i < 50; i++) window.__PELLORA__.invoke("launch_mark", { step: "e2e reload " + i })`);
  const r = await d.execAsync(INVOKE, "launch_mark", { step: "e2e after reload" });
  assertEqual(r, { ok: true, value: null }, "call after reload");
});

// ---- Turns through the stand-in Hub (on loopback, started by main) ----

const HUB_TOKEN = "e2e-token";
// The Hub logs each request on its standard error: kept, and shown only when
// something failed, so the suite's own lines stay readable.
const hub = { url: null, child: null, port: 0, log: "" };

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
  const child = spawn(join(build, "pellora-test-hub"), args, { stdio: ["ignore", "pipe", "pipe"] });
  hub.child = child;
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (hub.log += text));
  const first = await Promise.race([
    new Promise((res) => createInterface({ input: child.stdout }).once("line", res)),
    new Promise((res) => child.once("exit", () => res(""))),
    sleep(15000).then(() => ""),
  ]);
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!m) throw new Error(`the stand-in Hub did not start: ${JSON.stringify(first)} ${hub.log.trim()}`);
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

// The anonymous memory (KiB) of the program the driver started: the process of
// this build's binary whose parent is the driver.
function windowMemory() {
  const binary = join(build, "pellora");
  const pid = readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      if (readlinkSync(`/proc/${p}/exe`) !== binary) return false;
      const parent = readFileSync(`/proc/${p}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1];
      return readFileSync(`/proc/${parent}/comm`, "utf8").trim() === "WebKitWebDriver";
    } catch {
      return false;
    }
  });
  assert(pid, "the window's process");
  return Number(/^Anonymous:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
}

test("turns of large events leave nothing of them in the program", async (d) => {
  // WebKit keeps what it is handed for a page function unless the bridge lets
  // go: each turn below left its event's bytes (and more) behind.
  const text = "large event \u00e9\u4e2d ".repeat(40000);  // about 1 MB
  const turn = async (i) => {
    const r = await d.execAsync(SEND_TURN, "e2e-session", { text: `${i} ${text}` }, false);
    assertEqual(r.seen.map((m) => m.type), ["turn_start", "token", "message_done"], `turn ${i}: events`);
    assertEqual(r.seen[1].text, `You said: ${i} ${text}`, `turn ${i}: the large event`);
  };
  for (let i = 0; i < 3; i++) await turn(i);
  // The allocator keeps freed blocks in steps of a few MiB at a time, so one
  // stretch of turns can grow without anything being left behind; what a turn
  // leaves grows every stretch. The stretch that grew least is judged.
  const TURNS = 10;
  const grown = [];
  let before = windowMemory();
  for (let stretch = 0; stretch < 4; stretch++) {
    for (let i = 0; i < TURNS; i++) await turn(3 + stretch * TURNS + i);
    const now = windowMemory();
    grown.push(now - before);
    before = now;
  }
  assert(Math.min(...grown) < (TURNS * text.length) / 1024 / 3,
    `the program grew by ${grown.join(", ")} KiB over stretches of ${TURNS} turns of ${text.length} bytes`);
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
// Switches the desktop's colour scheme and waits for the page to follow.
async function dark(d, on) {
  await d.execAsync(INVOKE, "test_color_scheme", { dark: on });
  await d.until(on ? "the dark scheme" : "the light scheme", async () => (await d.exec("return matchMedia('(prefers-color-scheme: dark)').matches")) === on);
}
// Saves <name>-light and <name>-dark of the view as it is, and goes back to light.
async function shotBoth(d, name) {
  await shot(d, `${name}-light`);
  await dark(d, true);
  await shot(d, `${name}-dark`);
  await dark(d, false);
}

test("device sign-in from setup: the code while pending, then settings, the terms and the frame", async (d) => {
  await d.setRect(1440, 900);
  assertEqual((await d.execAsync(INVOKE, "sign_out", { everywhere: false })).ok, true, "sign_out");
  await reloadPage(d, "localStorage.clear()");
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
  assertEqual((await textOf(d, '[role="status"][aria-label="Signed in"]')).trim(),
    "You're signed in to Pellora. Connect Vantorel Tessel below so Pellora can work with your organization's apps, or close Settings to start chatting.", "why settings opened");
  await shotBoth(d, "settings-first-sign-in");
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
  await d.until("the terms took the focus", () => d.exec("return !!document.activeElement.closest('[role=\"dialog\"][aria-labelledby=\"terms-title\"]')"));
  await shotBoth(d, "terms");
  await press(d, "Accept and continue");
  await d.until("the frame", () => has(d, 'nav[aria-label="Chats"]'));
  await press(d, "Settings");
  await d.until("settings again", () => has(d, 'nav[aria-label="Settings sections"]'));
  await press(d, "Close settings");
  await d.until("the frame again", () => has(d, 'nav[aria-label="Chats"]'));
});

// Where the main column is, and whether the sidebar toggle is what a click at
// its centre reaches (a column squeezed to nothing clips it away).
const chatInView = (d) => d.exec(`const m = document.querySelector(".main-column").getBoundingClientRect();
  const b = document.querySelector('.topbar button[aria-label$=" sidebar"]');
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return { left: m.left, fills: Math.round(m.width) === innerWidth, toggle: !!hit && hit.closest("button") === b };`);
const CHAT_FILLS = { left: 0, fills: true, toggle: true };

test("the frame: grouped chats, the Hub status, the sidebar toggle kept in storage", async (d) => {
  await d.until("the chats", () => bodyHas(d, "Quarterly plan"));
  const groups = await d.exec("return [...document.querySelectorAll('.chats h2')].map((h) => h.textContent)");
  assert(groups[0] === "Today" && groups.includes("Yesterday"), `groups ${JSON.stringify(groups)}`);
  await d.until("connected", () => d.exec("return document.querySelector('.hub-status').textContent === 'Connected'"));
  assertEqual(await d.exec("return document.querySelector('.hub-status').title"), `Pellora Hub at ${hub.url}`, "status tooltip");
  const titles = await d.exec("return [...document.querySelectorAll('main h2.display')].map((h) => h.textContent.trim())");
  assertEqual(JSON.stringify(titles), JSON.stringify(["How can I help you today?"]), "the empty chat's one title");
  await shot(d, "frame-light");
  await press(d, "Hide sidebar");
  await d.until("the sidebar hidden", async () => !(await has(d, 'nav[aria-label="Chats"]')));
  assert(await has(d, 'button[aria-label="New chat"]'), "the top bar's own new-chat button");
  assertEqual(await d.exec("return localStorage.getItem('pellora.sidebar')"), '"collapsed"', "stored collapsed");
  // Once its column has closed, and in a window started with it closed, the
  // chat fills the window and its toggle is there to click.
  await d.until("the sidebar's column closed", () => d.exec("return getComputedStyle(document.querySelector('.frame')).gridTemplateColumns.startsWith('0px ')"));
  assertEqual(await chatInView(d), CHAT_FILLS, "the chat with the sidebar hidden");
  await reloadPage(d);
  await d.until("the frame after the reload", () => has(d, 'button[aria-label="Show sidebar"]'));
  assertEqual(await chatInView(d), CHAT_FILLS, "the chat in a window started with the sidebar hidden");
  await press(d, "Show sidebar");
  await d.until("the sidebar back", () => has(d, 'nav[aria-label="Chats"]'));
  // Its column widens in a short transition: a click before it ends can land outside.
  await d.until("the sidebar at full width", () => d.exec("return document.querySelector('.sidebar-slot').getBoundingClientRect().width >= 259"));
  assertEqual(await d.exec("return localStorage.getItem('pellora.sidebar')"), '"open"', "stored open");
  await press(d, "Quarterly plan");
  assertEqual(await d.exec("return document.querySelector('[aria-current=page] .chat-title').textContent"), "Quarterly plan", "current chat");
  await d.until("its title on top", () => d.exec("return document.querySelector('.chat-heading').textContent === 'Quarterly plan'"));
});

// ---- The chat: scripted turns of the stand-in Hub in the real window ----

const hubCall = async (method, path, body) => {
  const r = await fetch(`${hub.url}${path}`, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  return r.json();
};
const scriptTurn = (events, holdOpen = false) => hubCall("POST", "/e2e/turn", { events, hold_open: holdOpen });
const hubSeen = (prefix) => hubCall("GET", `/e2e/requests?prefix=${prefix}`);
const chatFolder = join(root, "chat-folder");
const CHAT = "chat-1";
const RESULTS = `/sessions/${CHAT}/client-results`;
const lastReplyText = (d) => d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return m ? m.innerText : ''");
async function say(d, text) {
  await d.typeInto('textarea[aria-label="Message"]', text);
  await press(d, "Send");
}
// Sends a message and waits for its reply to end.
async function sayAndWait(d, text) {
  const n = await d.exec("return document.querySelectorAll('.msg.assistant').length");
  await say(d, text);
  await d.until("the reply", () => d.exec(`const m = document.querySelectorAll(".msg.assistant");
    return m.length === arguments[0] + 1 && m[m.length - 1].dataset.status === "done"`, n), 20000);
}
// Keeps every distinct text of the last reply as the page paints it.
const WATCH_REPLY = `
  window.__e2e_texts = [];
  window.__e2e_reconnecting = false;
  const note = () => {
    const m = [...document.querySelectorAll('.msg.assistant .markdown')].at(-1);
    const t = m ? m.textContent : "";
    if (window.__e2e_texts.at(-1) !== t) window.__e2e_texts.push(t);
    if (document.body.innerText.includes("Reconnecting to the reply")) window.__e2e_reconnecting = true;
  };
  window.__e2e_observer && window.__e2e_observer.disconnect();
  window.__e2e_observer = new MutationObserver(note);
  window.__e2e_observer.observe(document.body, { subtree: true, childList: true, characterData: true });`;

test("a chat opens with its folder, ready for turns", async (d) => {
  mkdirSync(chatFolder, { recursive: true });
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(chatFolder, name), `${name} line 1\n${name} line 2\n`);
  // The project asks for the strong model: turns of a chat without a choice of its own carry it.
  mkdirSync(join(chatFolder, ".pellora"), { recursive: true });
  writeFileSync(join(chatFolder, ".pellora", "settings.json"), JSON.stringify({ model_tier: "strong" }));
  const opened = await d.execAsync(INVOKE, "workspaces_open", { path: chatFolder });
  assert(opened.ok, `workspaces_open: ${JSON.stringify(opened)}`);
  await reloadPage(d, "localStorage.setItem('pellora.sessionWorkspaces', JSON.stringify({ [arguments[0]]: arguments[1] }))", CHAT, opened.value.id);
  await d.until("the frame", () => has(d, 'nav[aria-label="Chats"]'));
  await d.until("the chats", () => bodyHas(d, "Quarterly plan"));
  await press(d, "Quarterly plan");
  await d.until("the chat", () => d.exec("return document.querySelector('.chat').dataset.chatId === arguments[0]", CHAT));
  await d.until("the message box", () => has(d, 'textarea[aria-label="Message"]'));
});

test("a turn streams its tokens in order, runs a tool and is approved from its card", async (d) => {
  const words = Array.from({ length: 12 }, (_, i) => `w${i} `);
  const code = "Here is the code:\n\n```js\nconst total = items.reduce((a, b) => a + b, 0);\n```\n\n| Month | Sales |\n|---|---:|\n| Jan | 120 |\n| Feb | 180 |\n";
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-approval" },
    ...words.map((text) => ({ type: "token", text, pause_ms: 40 })),
    { type: "tool_start", tool: "web-research", call_id: "t1", inputs: { question: "Sales of the quarter" } },
    { type: "tool_end", tool: "web-research", call_id: "t1", ok: true, duration_s: 1.2, pause_ms: 200 },
    { type: "token", text: code },
    { type: "ui", ui_id: "u1", component: "chart", status: "ready", props: { kind: "bar", title: "Sales", labels: ["Jan", "Feb", "Mar"], series: [{ name: "2026", values: [120, 180, 90] }, { name: "2025", values: [100, 150, 130] }], unit: "€" } },
    { type: "todos", todos: [{ text: "Gather the numbers", status: "done" }, { text: "Send the report", status: "in_progress" }] },
    { type: "approval", kind: "action", title: "Send the report", app: "Mail", text: "Send the report to Ana?", fields: [{ name: "To", value: "ana@example.com" }] },
    { type: "message_done", message_id: "m-approval", content: words.join("") + code },
  ]);
  await d.exec(WATCH_REPLY);
  await say(d, "Make the sales report");
  await d.until("the approval card", () => has(d, '[role="group"][aria-label="Approval: Send the report"]'));
  const texts = await d.exec("return window.__e2e_texts");
  const streamed = texts.filter((t) => t && words.join("").startsWith(t));
  assert(streamed.length >= 3, `tokens painted one by one: ${JSON.stringify(texts)}`);
  for (let i = 1; i < streamed.length; i++) assert(streamed[i].startsWith(streamed[i - 1]), `order: ${JSON.stringify(streamed)}`);
  assert(await bodyHas(d, "Searched the web"), "the tool card");
  assert(await has(d, ".markdown pre code.hljs .hljs-keyword"), "a highlighted code block");
  assert(await has(d, ".md-table table"), "the table");
  assert(await has(d, 'svg[aria-label="Sales"] rect'), "the chart");
  await shot(d, "chat-reply-light");
  const turnPosts = async () => (await hubSeen(`/sessions/${CHAT}/turns`)).filter((r) => r.method === "POST");
  const turnsBefore = (await turnPosts()).length;
  await press(d, "Approve");
  await d.until("the approval answered", () => bodyHas(d, "Approved"));
  await d.until("the reply turn posted", async () => (await turnPosts()).length === turnsBefore + 1);
  const reply = (await turnPosts()).at(-1).body;
  assertEqual({ text: reply.text, reply: reply.reply, tier: reply.tier }, { text: "Approve", reply: "confirm", tier: "strong" }, "the reply turn");
  assertEqual((await turnPosts()).at(-2).body.tier, "strong", "the folder's tier in the first turn");
  assert(/^[0-9a-f]{32}$/.test(reply.turn_key), `turn key ${reply.turn_key}`);
  assertEqual(reply.open_workspace.label, "chat-folder", "open folder in the body");
  // The stand-in's echo turn ends with the final text "done".
  await d.until("the echo reply", async () => (await lastReplyText(d)).startsWith("done"));
});

// Where each block of the last reply sits in the thread's scrolled content.
const BLOCKS = `
  const thread = document.querySelector(".thread");
  const reply = [...document.querySelectorAll(".msg.assistant")].at(-1);
  const top = thread.getBoundingClientRect().top - thread.scrollTop;
  return [...reply.querySelectorAll("p, blockquote, pre, ol, ul, li, h2, table")].map((e) => {
    const r = e.getBoundingClientRect();
    return [e.tagName, Math.round((r.top - top) * 2) / 2, Math.round(r.left * 2) / 2, Math.round(r.height * 2) / 2];
  });`;

test("a reply that ends moves nothing already drawn; quotes and code show as such while they stream", async (d) => {
  const tokens = [
    "The plan for the week.\n\n",
    "> Note: the numbers ",
    "are from Monday.\n\n",
    "```js\nconst total = ",
    "items.length;\n",
    "```\n\n1. Gather\n\n2. Send\n\n",
    "## Next\n\nLast words.",
  ];
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-still" },
    ...tokens.map((text) => ({ type: "token", text, pause_ms: 400 })),
    { type: "message_done", message_id: "m-still", content: tokens.join(""), pause_ms: 1500 },
  ]);
  const n = await d.exec("return document.querySelectorAll('.msg.assistant').length");
  await say(d, "The week's plan");
  const last = () => d.exec("const m = document.querySelectorAll('.msg.assistant'); return m.length > arguments[0] ? m[m.length - 1] : null", n);
  const replyHas = (text) => d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return m.textContent.includes(arguments[0])", text);
  await d.until("the quote streaming", async () => (await last()) && replyHas("the numbers"));
  assert(await d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return !!m.querySelector('blockquote') && !m.textContent.includes('> Note')"), "a streaming quote is a quote");
  await d.until("the code streaming", () => replyHas("const total"));
  assert(await d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return !!m.querySelector('pre code') && !m.textContent.includes('```')"), "streaming code is code");
  await d.until("the last token", () => replyHas("Last words."));
  assertEqual(await d.exec("return [...document.querySelectorAll('.msg.assistant')].at(-1).dataset.status"), "streaming", "still streaming");
  const streamed = await d.exec(BLOCKS);
  await d.until("the reply done", () => d.exec("return [...document.querySelectorAll('.msg.assistant')].at(-1).dataset.status === 'done'"), 20000);
  const ended = await d.exec(BLOCKS);
  assertEqual(ended, streamed, "the blocks' places from the last token to the end");
});

test("the thread follows a streaming reply at its end, and leaves a reader who scrolled up where they are", async (d) => {
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-follow" },
    ...Array.from({ length: 40 }, (_, i) => ({ type: "token", text: `Line ${i} of the reply.\n\n`, pause_ms: 120 })),
    { type: "message_done", message_id: "m-follow" },
  ]);
  const fromEnd = "const t = document.querySelector('.thread'); return [t.scrollHeight - t.scrollTop - t.clientHeight, t.scrollTop, t.scrollHeight - t.clientHeight];";
  await say(d, "Forty lines");
  await d.until("twenty lines", () => d.exec("return [...document.querySelectorAll('.msg.assistant')].at(-1).textContent.includes('Line 20 ')"), 20000);
  await d.execAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done))");
  const [gap, , room] = await d.exec(fromEnd);
  assert(room > 200, `the thread overflows: ${room}`);
  assert(gap <= 2, `at the end while streaming: ${gap} px from it`);
  await d.exec("document.querySelector('.thread').scrollTop = 0");
  await d.until("five more lines", () => d.exec("return [...document.querySelectorAll('.msg.assistant')].at(-1).textContent.includes('Line 26 ')"), 20000);
  assertEqual((await d.exec(fromEnd))[1], 0, "scrolled up, the view stays");
  await d.until("the reply done", () => d.exec("return [...document.querySelectorAll('.msg.assistant')].at(-1).dataset.status === 'done'"), 20000);
  assertEqual((await d.exec(fromEnd))[1], 0, "and stays at the end of the reply");
});

test("a reply of many paragraphs that comes at once is drawn at its end, and where the reader scrolls to", async (d) => {
  // 800 KB at once: more Markdown than a frame draws.
  const text = Array.from({ length: 400 }, (_, i) => `Paragraph ${i} is **bold**: ${"and more words ".repeat(130)}\n\n`).join("");
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-flood" },
    { type: "token", text },
    { type: "message_done", message_id: "m-flood", content: text },
  ]);
  await say(d, "Many paragraphs");
  const reply = "[...document.querySelectorAll('.msg.assistant')].at(-1)";
  // The paragraph that begins with `Paragraph n`, drawn as Markdown.
  const drawnAt = (n) => d.exec(`return [...${reply}.querySelectorAll('.markdown > p')].some((p) => p.firstElementChild && p.firstElementChild.tagName === 'STRONG' && p.textContent.startsWith('Paragraph ' + arguments[0] + ' is bold'))`, n);
  await d.until("the reply done", () => d.exec(`return ${reply}.dataset.status === 'done'`), 20000);
  await d.until("its end drawn", () => drawnAt(399), 20000);
  const waiting = () => d.exec(`return ${reply}.querySelectorAll('.block-waiting').length`);
  assert((await waiting()) > 0, "all of it drawn at once");
  // In view, nothing waits: what the reader reaches is drawn.
  const waitingInView = `const t = document.querySelector('.thread').getBoundingClientRect();
    return [...${reply}.querySelectorAll('.block-waiting')].filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > t.top && r.top < t.bottom; }).length`;
  await d.until("nothing waiting at the end", async () => (await d.exec(waitingInView)) === 0, 10000);
  await shotBoth(d, "chat-flood-end");
  await d.exec(`${reply}.scrollIntoView({ block: "start" })`);
  await d.until("its start drawn", () => drawnAt(0), 10000);
  await d.until("nothing waiting at the start", async () => (await d.exec(waitingInView)) === 0, 10000);
  await shotBoth(d, "chat-flood-start");
});

test("a round of three reads posts once; Allow once runs the command and posts its result", async (d) => {
  const before = (await hubSeen(RESULTS)).length;
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-calls" },
    { type: "token", text: "Reading the files." },
    ...["a.txt", "b.txt", "c.txt"].map((path, i) => ({ type: "client_call", call_id: `r${i + 1}`, kind: "fs.read", args: { path }, round: 1, round_calls: 3 })),
    { type: "client_call", call_id: "x1", kind: "cmd.run", args: { command: "echo made > made.txt" } },
    { type: "message_done", message_id: "m-calls", content: "Reading the files.", pause_ms: 4000 },
  ]);
  await d.exec("document.hasFocus = () => false;");
  await d.execAsync(INVOKE, "test_attention_seen", {});
  await say(d, "Read them and run it");
  await d.until("the permission card", () => has(d, '.ask-card[aria-label="Allow: Run echo made > made.txt"]'), 20000);
  await d.until("the reads posted", async () => (await hubSeen(RESULTS)).length === before + 1);
  const batch = (await hubSeen(RESULTS))[before].body;
  assertEqual(batch.results.map((r) => [r.call_id, r.kind, r.ok, r.summary]), [
    ["r1", "fs.read", true, "lines 1–2 of 2"],
    ["r2", "fs.read", true, "lines 1–2 of 2"],
    ["r3", "fs.read", true, "lines 1–2 of 2"],
  ], "one post for the round");
  const seen = (await d.execAsync(INVOKE, "test_attention_seen", {})).value;
  assert(seen.some((s) => s.kind === "attention"), `attention request: ${JSON.stringify(seen)}`);
  assert(seen.some((s) => s.kind === "notification" && s.title === "Pellora needs your permission" && s.body === "Run echo made > made.txt"), `notification: ${JSON.stringify(seen)}`);
  await shotBoth(d, "chat-permission");
  await press(d, "Allow once");
  await d.until("the command's result posted", async () => (await hubSeen(RESULTS)).length === before + 2, 20000);
  const single = (await hubSeen(RESULTS))[before + 1].body;
  assertEqual([single.call_id, single.kind, single.ok, single.value && single.value.exit_code], ["x1", "cmd.run", true, 0], "the command's result");
  assert(existsSync(join(chatFolder, "made.txt")), "the command ran in the folder");
  await d.until("the row done", () => bodyHas(d, "exit 0"));
  await d.exec("delete document.hasFocus;");
  await d.until("the turn over", async () => !(await has(d, ".msg.assistant[data-status=streaming]")), 20000);
});

test("a dropped stream shows Reconnecting… and finishes with every event once", async (d) => {
  const words = Array.from({ length: 10 }, (_, i) => `t${i} `);
  await hubCall("POST", "/e2e/drop", { after: 4 });
  await scriptTurn([{ type: "turn_start", turn_id: "e2e-drop" }, ...words.map((text) => ({ type: "token", text, pause_ms: 60 })), { type: "message_done", message_id: "m-drop" }]);
  await d.exec(WATCH_REPLY);
  await say(d, "Stream through a drop");
  await d.until("the reply done", async () => (await lastReplyText(d)).includes("t9"), 20000);
  await d.until("the turn over", async () => !(await has(d, ".msg.assistant[data-status=streaming]")));
  assert(await d.exec("return window.__e2e_reconnecting"), "Reconnecting… was shown");
  const text = await d.exec("return [...document.querySelectorAll('.msg.assistant .markdown')].at(-1).textContent");
  assertEqual(text.trim(), words.join("").trim(), "every token once");
});

test("a reload in the middle of a turn re-attaches and runs no client call twice", async (d) => {
  const before = (await hubSeen(RESULTS)).filter((r) => r.body && r.body.call_id === "x-reload").length;
  assertEqual(before, 0, "no result before");
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-reload" },
    { type: "client_call", call_id: "x-reload", kind: "cmd.run", args: { command: "echo again >> runs.txt" } },
    ...Array.from({ length: 8 }, (_, i) => ({ type: "token", text: `r${i} `, pause_ms: 400 })),
    { type: "message_done", message_id: "m-reload" },
  ]);
  await hubCall("POST", "/e2e/running", { session: CHAT, running: { turn_id: "e2e-reload", text: "Run it once" } });
  await say(d, "Run it once");
  await d.until("the permission card", () => has(d, ".ask-card"), 20000);
  await press(d, "Allow once");
  await d.until("the result posted", async () => (await hubSeen(RESULTS)).some((r) => r.body && r.body.call_id === "x-reload"), 20000);
  await reloadPage(d);
  await d.until("the chats", () => bodyHas(d, "Quarterly plan"));
  await press(d, "Quarterly plan");
  await d.until("the attached reply", async () => (await lastReplyText(d)).includes("r7"), 30000);
  await hubCall("POST", "/e2e/running", { session: CHAT, running: null });
  assert(!(await has(d, ".ask-card")), "no second permission card");
  const posted = (await hubSeen(RESULTS)).filter((r) => r.body && r.body.call_id === "x-reload").length;
  assertEqual(posted, 1, "the call's result posted once");
  assertEqual(readFileSync(join(chatFolder, "runs.txt"), "utf8"), "again\n", "the command ran once");
  assertEqual(await d.exec("return sessionStorage.getItem('pellora.handledCalls')"), null, "nothing kept once the turn ended");
});

test("a Hub that restarts mid-reply: the status follows it, and the message and the words streamed stay", async (d) => {
  const status = () => d.exec("return document.querySelector('.hub-status').textContent");
  const words = Array.from({ length: 40 }, (_, i) => `s${i} `);
  await scriptTurn([{ type: "turn_start", turn_id: "e2e-restart" }, ...words.map((text) => ({ type: "token", text, pause_ms: 250 })), { type: "message_done", message_id: "m-restart" }]);
  await say(d, "Survive a restart");
  await d.until("the first words", async () => (await lastReplyText(d)).includes("s3"), 20000);
  await stopHub();
  await d.until("the thread reconnecting", () => bodyHas(d, "Connection lost. Reconnecting to the reply…"), 20000);
  await d.until("the status offline with it", async () => (await status()) === "Offline", 5000);
  assert(!(await bodyHas(d, "Can't reach the Pellora server. Your message is kept.")), "the unsent-message banner while the reply reconnects");
  await shotBoth(d, "chat-reconnecting");
  // The Hub starts again without the turn: its events answer 404.
  await startHub(true);
  await d.until("the reply marked interrupted", () => d.exec(`const m = [...document.querySelectorAll(".msg.assistant")].at(-1);
    return !!m && m.dataset.status === "interrupted"`), 30000);
  const reply = await lastReplyText(d);
  assert(reply.includes("s0 s1 s2 s3"), `the words streamed: ${JSON.stringify(reply)}`);
  assert(reply.includes("Interrupted: The Pellora server no longer has this reply (it restarted). The chat shows how it ended."), `the interruption: ${JSON.stringify(reply)}`);
  const userTexts = await d.exec("return [...document.querySelectorAll('.msg.user')].map((m) => m.innerText.trim())");
  assertEqual(userTexts.at(-1), "Survive a restart", "the message sent");
  await shotBoth(d, "chat-lost-reply");
  await press(d, "Regenerate");
  await d.until("the regenerated reply", () => d.exec(`const m = [...document.querySelectorAll(".msg.assistant")].at(-1);
    return !!m && m.dataset.status === "done"`), 20000);
  const again = (await hubSeen(`/sessions/${CHAT}/turns`)).filter((r) => r.method === "POST").at(-1).body;
  assertEqual([again.text, again.retry], ["Survive a restart", true], "the turn sent again");
  await d.until("connected again", async () => (await status()) === "Connected", 20000);
  await shotBoth(d, "chat-regenerated");
  // Idle, the status still follows the Hub.
  await stopHub();
  await d.until("offline while idle", async () => (await status()) === "Offline", 45000);
  await startHub(true);
  await d.until("connected again while idle", async () => (await status()) === "Connected", 20000);
});

test("a connect link while the platform account is not linked says where to link it and goes there", async (d) => {
  const second = spawnSync(binary, ["pellora://connect?app=github"], { env, timeout: 20000 });
  assertEqual(second.status, 0, "second launch exit status");
  const banner = () => textOf(d, '[role="status"][aria-label="Connect"]');
  await d.until("the connect banner", async () => ((await banner()) ?? "").includes("Link your Vantorel account in Pellora first (Settings → Vantorel account), then connect the app again."), 20000);
  const top = await d.exec(`const b = document.querySelector('[aria-label="Connect"]').getBoundingClientRect();
    const t = document.querySelector('section[aria-label="Chat"]').getBoundingClientRect();
    return { bannerBottom: b.bottom, chatTop: t.top };`);
  assert(top.chatTop >= top.bannerBottom, `the banner covers the thread's top: ${JSON.stringify(top)}`);
  await shotBoth(d, "connect-banner");
  await press(d, "Open Vantorel account");
  await d.until("the account section", () => has(d, 'nav[aria-label="Settings sections"]'));
  assertEqual(await d.exec("return document.querySelector('[aria-current=page]').textContent"), "Vantorel account", "section");
  assert(await bodyHas(d, "Connect Vantorel Tessel"), "the platform account's pane");
  assertEqual(await banner(), null, "the banner once followed");
  await press(d, "Close settings");
  await d.until("the chat again", () => has(d, 'section[aria-label="Chat"]'));
});

test("dark: the chat's reply and cards", async (d) => {
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-dark" },
    { type: "token", text: "Numbers:\n\n```python\nprint(sum([1, 2, 3]))\n```\n" },
    { type: "ui", ui_id: "u2", component: "chart", status: "ready", props: { kind: "pie", title: "Share", labels: ["A", "B", "C"], series: [{ name: "s", values: [3, 2, 1] }] } },
    { type: "ui", ui_id: "u3", component: "metrics", status: "ready", props: { title: "Key numbers", items: [{ label: "Revenue", value: 1200, delta: "+8%", trend: "up", good: true }] } },
    { type: "client_call", call_id: "d1", kind: "fs.write", args: { path: "notes.md", content: "hi" } },
    { type: "approval", kind: "plan", title: "Publish the site", text: "Plan", fields: [{ name: "1", value: "Build" }, { name: "2", value: "Upload" }] },
    { type: "message_done", message_id: "m-dark", pause_ms: 3000 },
  ]);
  await say(d, "Show me");
  await d.until("the permission card", () => has(d, ".ask-card"), 20000);
  await d.until("the plan approval", () => bodyHas(d, "Publish the site"));
  await shot(d, "chat-cards-light");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  await shot(d, "chat-cards-dark");
  await press(d, "Don't allow");
  await d.until("the refusal", () => bodyHas(d, "Refused:"), 20000);
  await d.until("the turn over", async () => !(await has(d, ".msg.assistant[data-status=streaming]")), 20000);
  await shot(d, "chat-reply-dark");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: false });
});

test("a long pasted message shows folded to its start with Show all, and a quote in a reply has its bar", async (d) => {
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-fold" },
    { type: "token", text: "> Note: the log is long.\n\nIt ends with an error.\n" },
    { type: "message_done", message_id: "m-fold" },
  ]);
  const log = Array.from({ length: 3000 }, (_, i) => `2026-12-31 12:00 INFO step ${i + 1} of 3000 done`).join("\n");
  const n = await d.exec("return document.querySelectorAll('.msg.assistant').length");
  await typeInto(d, 'textarea[aria-label="Message"]', log);
  await press(d, "Send");
  await d.until("the reply", () => d.exec(`const m = document.querySelectorAll(".msg.assistant");
    return m.length === arguments[0] + 1 && m[m.length - 1].dataset.status === "done"`, n), 20000);
  const bubble = () => d.exec(`const b = [...document.querySelectorAll(".msg.user .bubble")].at(-1);
    return { height: b.getBoundingClientRect().height, text: b.textContent, toggle: b.querySelector("button")?.textContent ?? null }`);
  const folded = await bubble();
  assert(folded.height < 400 && folded.toggle === "Show all", `the folded message: ${folded.height} px, ${folded.toggle}`);
  assert(folded.text.startsWith("2026-12-31 12:00 INFO step 1 of 3000 done") && !folded.text.includes("step 3000 of"), "the folded text");
  const quote = await d.exec(`const q = [...document.querySelectorAll(".msg.assistant .markdown blockquote")].at(-1);
    const c = q && getComputedStyle(q); return q ? [q.textContent.trim(), c.borderLeftStyle, parseFloat(c.borderLeftWidth) >= 2] : null`);
  assertEqual(quote, ["Note: the log is long.", "solid", true], "the quote and its bar");
  await shotBoth(d, "chat-folded");
  await press(d, "Show all");
  await d.until("the whole message", async () => (await bubble()).text.includes("step 3000 of 3000 done"));
  assertEqual((await bubble()).toggle, "Show less", "the toggle once open");
  await press(d, "Show less");
  await d.until("folded again", async () => (await bubble()).toggle === "Show all");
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
  await shotBoth(d, "frame-offline");
  await startHub(true);
  await d.until("connected again", () => d.exec("return document.querySelector('.hub-status').textContent === 'Connected'"), 20000);
  assert(!(await bodyHas(d, "Can't reach the Pellora server.")), "the banner is gone");
});

// ---- Settings sections, skills, activity and the map ----

// Opens a settings section by its name in the settings navigation.
async function section(d, name) {
  const found = await d.exec(`
    document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
    const b = [...document.querySelectorAll('nav[aria-label="Settings sections"] button')].find((e) => e.textContent.trim() === arguments[0]);
    if (b) b.setAttribute("data-e2e-target", "1");
    return !!b;`, name);
  assert(found, `no section "${name}"`);
  await d.click("[data-e2e-target]");
}
const textOf = (d, css) => d.exec("const e = document.querySelector(arguments[0]); return e ? e.innerText : null", css);

test("each settings section loads and saves through the Hub", async (d) => {
  await press(d, "Settings");
  await d.until("the policy card", async () => ((await textOf(d, 'section[aria-label="Organization policy"]')) ?? "").includes("90 s"));
  const policy = await textOf(d, 'section[aria-label="Organization policy"]');
  for (const t of ["Set by your organization's admins.", "accept edits", "Every deploy", "example.com: Asks first", "No limit"])
    assert(policy.includes(t), `policy card lacks ${t}: ${policy}`);
  await d.until("the platform account", () => bodyHas(d, "Connect Vantorel Tessel"));
  await shot(d, "settings-account-light");

  await section(d, "Assistants");
  await d.until("no assistants", () => bodyHas(d, "No assistants yet."));
  await press(d, "New assistant");
  await d.typeInto('form[aria-label="New assistant"] input[required]', "Report writer");
  await d.typeInto('form[aria-label="New assistant"] textarea[rows="3"]', "Draft the weekly report");
  await shot(d, "settings-assistant-editor-light");
  await press(d, "Save");
  await d.until("the saved assistant", async () => ((await textOf(d, 'ul[aria-label="Your assistants"]')) ?? "").includes("Report writer"));
  await section(d, "Memory");
  await d.until("the memory", () => bodyHas(d, "Prefers short answers"));
  await section(d, "Assistants");
  await d.until("the assistant read again", () => has(d, 'button[aria-label="Edit Report writer"]'));
  await shot(d, "settings-assistants-light");

  await section(d, "Memory");
  await d.until("the memory", () => bodyHas(d, "Prefers short answers"));
  // Each card reads as a row: the text from the card's top left, its × at the right beside it.
  const cards = await d.exec(`return [...document.querySelectorAll('ul[aria-label="What Pellora knows about you"] > li')].map((li) => {
    const box = li.getBoundingClientRect(), text = li.firstElementChild.getBoundingClientRect(), x = li.querySelector("button").getBoundingClientRect();
    return { textLeft: Math.round(text.left - box.left), textTop: Math.round(text.top - box.top), xBeside: x.left >= text.right, xTop: Math.round(x.top - box.top), xRight: Math.round(box.right - x.right) };
  })`);
  assert(cards.length >= 2, `memory cards: ${JSON.stringify(cards)}`);
  for (const c of cards)
    assert(c.textLeft <= 20 && c.textTop <= 20 && c.xBeside && c.xTop <= 20 && c.xRight <= 20, `a memory card's layout: ${JSON.stringify(c)}`);
  await shot(d, "settings-memory-light");
  await press(d, "Forget: Prefers short answers");
  await d.until("forgotten", async () => !(await bodyHas(d, "Prefers short answers")));
  await section(d, "Files");
  await section(d, "Memory");
  await d.until("the memory read again", () => bodyHas(d, "Works at Acme as a controller"));
  assert(!(await bodyHas(d, "Prefers short answers")), "the forgotten item came back");

  await section(d, "Files");
  await d.until("the save folder", () => has(d, 'section[aria-label="Files"] [role="switch"]'));
  await d.until("the projects folder", async () => !((await textOf(d, 'section[aria-label="Projects folder"]')) ?? "Loading…").includes("Loading…"));
  const before = await d.exec(`return document.querySelector('section[aria-label="Files"] [role="switch"]').checked`);
  await d.click('section[aria-label="Files"] [role="switch"]');
  await d.until("the switch saved", () => d.exec(`return document.querySelector('section[aria-label="Files"] [role="switch"]').checked === arguments[0]`, !before));
  const info = await d.execAsync(INVOKE, "workspace_info", {});
  assertEqual(info.value.auto_save, !before, "auto_save after the switch");
  await shot(d, "settings-files-light");

  await section(d, "Integrations");
  await d.until("the integrations card", () => bodyHas(d, "Sign in to Vantorel first."));
  await shot(d, "settings-integrations-light");
  await press(d, "Go to Vantorel account");
  await d.until("the account section", () => d.exec("return document.querySelector('[aria-current=page]').textContent === 'Vantorel account'"));
});

// Sets the switch of a settings row named `label`, the way a click does, and
// waits for the pane to show it saved.
async function setSwitch(d, label, on) {
  const css = "[data-e2e-switch]";
  const found = await d.exec(`document.querySelectorAll("[data-e2e-switch]").forEach((e) => e.removeAttribute("data-e2e-switch"));
    const row = [...document.querySelectorAll("label.switch-row")].find((l) => l.textContent.includes(arguments[0]));
    const input = row && row.querySelector('[role="switch"]');
    if (input) input.setAttribute("data-e2e-switch", "1");
    return input ? input.checked : null;`, label);
  assert(found !== null, `no switch "${label}"`);
  if (found !== on) await d.click(css);
  await d.until(`"${label}" ${on ? "on" : "off"}`, async () =>
    (await d.exec(`const e = document.querySelector("[data-e2e-switch]"); return !!e && e.checked`)) === on);
}

test("the attach switch decides whether the Hub sees the names of the saved files", async (d) => {
  const saved = join(root, "saved-files");
  mkdirSync(saved, { recursive: true });
  writeFileSync(join(saved, "q3-report.csv"), "month,sales\nJul,120\n");
  await section(d, "Files");
  await d.until("the save folder", () => has(d, 'section[aria-label="Files"] [role="switch"]'));
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [saved] });
  await press(d, "Change…");
  await d.until("the new save folder", async () => (await d.execAsync(INVOKE, "workspace_info", {})).value.dir === saved);
  await d.until("its name in the pane", async () => ((await textOf(d, 'section[aria-label="Files"] .card')) ?? "").includes(saved));
  await setSwitch(d, "Attach files you name in a message", true);
  assertEqual((await d.execAsync(INVOKE, "workspace_info", {})).value.auto_attach, true, "auto_attach on");
  await press(d, "Close settings");
  const before = (await hubSeen("/workspace/resolve")).length;
  await sayAndWait(d, "What does the q3 report say?");
  const asked = (await hubSeen("/workspace/resolve")).slice(before).map((r) => r.body);
  assertEqual(asked.map((b) => [b.text, b.files.some((f) => f.endsWith("q3-report.csv"))]), [["What does the q3 report say?", true]], "the names the Hub got");

  await press(d, "Settings");
  await d.until("settings", () => has(d, 'nav[aria-label="Settings sections"]'));
  await section(d, "Files");
  await d.until("the switches", () => has(d, 'section[aria-label="Files"] [role="switch"]'));
  await setSwitch(d, "Attach files you name in a message", false);
  assertEqual((await d.execAsync(INVOKE, "workspace_info", {})).value.auto_attach, false, "auto_attach off");
  await press(d, "Close settings");
  await sayAndWait(d, "And the q4 report?");
  assertEqual((await hubSeen("/workspace/resolve")).length, before + 1, "names sent with the switch off");

  await press(d, "Settings");
  await d.until("settings", () => has(d, 'nav[aria-label="Settings sections"]'));
  await section(d, "Files");
  await d.until("the switches", () => has(d, 'section[aria-label="Files"] [role="switch"]'));
  await setSwitch(d, "Attach files you name in a message", true);
});

test("the skills screen lists a skill on this computer and one left out with its reason", async (d) => {
  await section(d, "Skills");
  await d.until("the local skill", async () => ((await textOf(d, 'ul[aria-label="Local skills"]')) ?? "").includes("/weekly-notes"));
  const local = await textOf(d, 'ul[aria-label="Local skills"]');
  assert(local.includes("Turns meeting notes into a weekly summary") && local.includes("You"), `local skills: ${local}`);
  const out = await textOf(d, 'ul[aria-label="Skills left out"]');
  assert(/Bad_Skill.*: not a valid name|Bad_Skill.*name doesn't match its folder|Bad_Skill.*: no name or no description/.test(out), `left out: ${out}`);
  const config = await textOf(d, 'dl[aria-label="Local config"]');
  assert(config.includes("Mode for this folder") && config.includes("AGENTS.md"), `local config: ${config}`);
  assert(await bodyHas(d, "Sign in to Vantorel first."), "the organization pane asks for the platform account");
  await shot(d, "settings-skills-light");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  await shot(d, "settings-skills-dark");
  for (const name of ["Assistants", "Memory", "Files", "Integrations"]) {
    await section(d, name);
    await shot(d, `settings-${name.toLowerCase()}-dark`);
    if (name === "Assistants") {
      await d.until("the assistant listed", () => has(d, 'button[aria-label="Edit Report writer"]'));
      await press(d, "Edit Report writer");
      await d.until("the editor", () => has(d, 'form[aria-label="Edit assistant"]'));
      await shot(d, "settings-assistant-editor-dark");
      await press(d, "Cancel");
      await d.until("the editor closed", async () => !(await has(d, 'form[aria-label="Edit assistant"]')));
    }
  }
  await section(d, "Vantorel account");
  await d.until("the policy card", () => bodyHas(d, "Organization policy"));
  await shot(d, "settings-account-dark");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: false });
  await press(d, "Close settings");
  await d.until("the frame", () => has(d, 'nav[aria-label="Chats"]'));
});

test("a linked account: the organization's skills and the app catalog, logos legible light and dark", async (d) => {
  const link = (on) => d.execAsync(INVOKE, "hub_request", { method: "POST", path: "/test/tessel-link", body: { linked: on } });
  assertEqual((await link(true)).ok, true, "linking");
  try {
    await press(d, "Settings");
    await d.until("the linked account", () => bodyHas(d, "Signed in to Vantorel Tessel"));
    await d.until("the organizations", () => d.exec(`const s = document.querySelector('select[aria-label="Organization"]'); return !!s && !s.disabled && s.value === "org-1"`));
    await section(d, "Skills");
    await d.until("the organization's skill", () => bodyHas(d, "Weekly news summary"));
    assert(await bodyHas(d, "1 skill in Acme"), "the count");
    // Its SKILL.md reads as the chat's Markdown, without its front matter.
    await d.click("button.row-button[aria-expanded]");
    await d.until("the skill's SKILL.md", () => has(d, ".detail .skill-md .markdown h1"));
    const md = await d.exec(`const m = document.querySelector(".detail .skill-md .markdown");
      return { h1: m.querySelector("h1").textContent, items: [...m.querySelectorAll("li")].map((l) => l.textContent), bold: m.querySelector("strong")?.textContent, code: m.querySelector("pre code")?.textContent, text: m.textContent }`);
    assertEqual([md.h1, md.items, md.bold, md.code], ["Weekly news summary", ["gather the week's news", "write one paragraph each"], "news", "news --week\n"], "the rendered SKILL.md");
    assert(!md.text.includes("---") && !md.text.includes("description:"), `front matter shown: ${md.text}`);
    assert(await bodyHas(d, "Also carries: sources.md"), "the other files");
    await shotBoth(d, "settings-org-skill");
    await section(d, "Integrations");
    await d.until("the catalog", () => has(d, 'button[aria-label="About GitHub"]'));
    assert(await bodyHas(d, "All apps · 13"), "the tab count");
    // An app without a logo file: its drawn mark from the icon table, else a letter.
    const mark = (name) => d.exec(`const t = document.querySelector('button[aria-label="About ' + arguments[0] + '"] .app-logo');
      const p = t && t.querySelector("svg path"); return p ? p.getAttribute("fill") : t ? "letter " + t.textContent : null`, name);
    await d.until("Hugging Face's drawn mark", async () => (await mark("Hugging Face")) === "#ffd21e");
    assertEqual(await mark("Quill"), "letter Q", "a letter for an app the table lacks");
    const first = await d.exec(`return document.querySelector('[aria-label="Apps"] .app-about strong').textContent`);
    assertEqual(first, "Slack", "connected first");
    await shot(d, "settings-integrations-linked-light");
    await press(d, "About GitHub");
    await d.until("the app sheet", () => has(d, '[role="dialog"][aria-label="GitHub"]'));
    await shot(d, "app-sheet-light");
    await d.key("\uE00C");
    await d.until("the sheet closed", async () => !(await has(d, '[role="dialog"]')));
    await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
    await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
    await shot(d, "settings-integrations-linked-dark");
    await enterOn(d, 'button[aria-label="About GitHub"]');
    await d.until("the app sheet", () => has(d, '[role="dialog"][aria-label="GitHub"]'));
    assertEqual((await focusIn(d, '[role="dialog"][aria-label="GitHub"]')).inside, true, "the sheet took the focus");
    await shot(d, "app-sheet-dark");
    await d.key("\uE00C");
    await d.until("the sheet closed", async () => !(await has(d, '[role="dialog"]')));
    assertEqual((await focusIn(d, '[aria-label="Apps"]')).name, "About GitHub", "the focus after the sheet");
    assert(await has(d, 'nav[aria-label="Settings sections"]'), "Escape in the sheet closed the settings");
    await d.execAsync(INVOKE, "test_color_scheme", { dark: false });
    await press(d, "Close settings");
  } finally {
    await link(false);
  }
});

const linkTessel = (d, on) => d.execAsync(INVOKE, "hub_request", { method: "POST", path: "/test/tessel-link", body: { linked: on } });
const orgChosen = (d, uuid) => d.until(`the organization ${uuid}`, () =>
  d.exec(`const s = document.querySelector('select[aria-label="Organization"]'); return !!s && !s.disabled && s.value === arguments[0]`, uuid));
const TOKEN_INPUT = 'section[aria-label="Actions in your apps"] input[type="password"]';

test("the account's organization and the action token are saved through the Hub and read back", async (d) => {
  assertEqual((await linkTessel(d, true)).ok, true, "linking");
  try {
    await press(d, "Settings");
    await d.until("the linked account", () => bodyHas(d, "Signed in to Vantorel Tessel"));
    await orgChosen(d, "org-1");
    await choose(d, "Organization", "org-2");
    await d.until("the choice sent", async () => (await hubSeen("/tessel/account/org")).some((r) => r.method === "PUT" && r.body.uuid === "org-2"));
    await orgChosen(d, "org-2");
    await press(d, "Close settings");
    await press(d, "Settings");
    await section(d, "Vantorel account");
    await d.until("the linked account again", () => bodyHas(d, "Signed in to Vantorel Tessel"));
    await orgChosen(d, "org-2");

    await section(d, "Integrations");
    await d.until("the token field", () => has(d, TOKEN_INPUT));
    assert(await bodyHas(d, "the apps you connected in Beta Labs"), "the chosen organization in the token card");
    await d.typeInto(TOKEN_INPUT, "eat_e2e-token-7731");
    await press(d, "Save");
    await d.until("the token saved", () => bodyHas(d, "ending in …7731"));
    const puts = (await hubSeen("/tessel/action-token")).filter((r) => r.method === "PUT");
    assertEqual(puts.map((r) => r.body), [{ token: "eat_e2e-token-7731" }], "the token the Hub got");
    await shotBoth(d, "settings-integrations-token");
    await press(d, "Close settings");
    await press(d, "Settings");
    await section(d, "Integrations");
    await d.until("the token read back", () => bodyHas(d, "ending in …7731"));
    await press(d, "Remove");
    await d.until("the field again", () => has(d, TOKEN_INPUT));
    assert((await hubSeen("/tessel/action-token")).some((r) => r.method === "DELETE"), "the removal reached the Hub");
    await press(d, "Close settings");
  } finally {
    await linkTessel(d, false);
  }
});

test("a proposed skill is reviewed with its changes and published", async (d) => {
  assertEqual((await linkTessel(d, true)).ok, true, "linking");
  try {
    await press(d, "Settings");
    await d.until("the linked account", () => bodyHas(d, "Signed in to Vantorel Tessel"));
    await section(d, "Skills");
    await d.until("the proposal", async () => ((await textOf(d, 'ul[aria-label="Proposals"]')) ?? "").includes("/weekly-notes v2"));
    const card = await textOf(d, 'ul[aria-label="Proposals"]');
    for (const t of ["Waiting", "Rui Costa · from a project"]) assert(card.includes(t), `the card lacks ${t}: ${card}`);
    assert(await bodyHas(d, "Skills people proposed: read each one's changes"), "the admin's text");
    await d.click('ul[aria-label="Proposals"] li button');
    await d.until("its changes", () => has(d, 'pre.diff[aria-label="Changes to SKILL.md"] .diff-add'));
    assertEqual(await d.exec(`return [...document.querySelectorAll('pre.diff[aria-label="Changes to SKILL.md"] .diff-add')].map((l) => l.textContent)`),
      ["+# Weekly notes", "+", "+Group the notes by project, newest first."], "the added lines");
    await d.exec(`document.querySelector('section[aria-label="Skill proposals"]').scrollIntoView()`);
    const waiting = (await selectLooks(d)).find((l) => l.name === "Show proposals");
    assertEqual([waiting.appearance, waiting.color, waiting.ground], ["none", "rgb(28, 26, 24)", "light"], "the Show proposals drop-down");
    await shotBoth(d, "skill-proposal");
    await press(d, "Publish v2");
    await d.until("the approval sent", async () => (await hubSeen("/skills/proposals/p1/approve")).length === 1);
    await d.until("none left waiting", () => bodyHas(d, "No proposals here."));
    await choose(d, "Show proposals", "published");
    await d.until("the published one", async () => ((await textOf(d, 'ul[aria-label="Proposals"]')) ?? "").includes("Published"));
    await press(d, "Close settings");
  } finally {
    await linkTessel(d, false);
  }
});

test("Stop all asks, sends, and shows the stop; Resume lifts it", async (d) => {
  await press(d, "Activity");
  await d.until("the activity panel", () => has(d, 'aside[aria-label="Activity"]'));
  await d.until("the log", () => bodyHas(d, "Sent the weekly report"));
  // The schedules come in their own request, after the log or before it.
  await d.until("the schedule", () => bodyHas(d, "Weekly report · every Monday at 9:00"));
  await shotBoth(d, "activity");
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [true] });
  await press(d, "Stop everything");
  await d.until("the stop", () => bodyHas(d, "Stop all is on — schedules paused, no write runs: yours (now)."));
  const asked = (await d.execAsync(INVOKE, "test_dialog_seen", {})).value.at(-1).message;
  assertEqual(asked, "Stop everything? Your schedules pause, your running replies stop, and no write runs until you resume.", "question");
  await shotBoth(d, "activity-stopped");
  await press(d, "Resume");
  await d.until("resumed", () => bodyHas(d, "Stop all pauses your schedules"));
  await press(d, "Close activity");
  // The command: its answer is the frame's banner, whose Resume lifts it; a
  // second resume finds nothing on.
  const note = () => textOf(d, ".composer-note");
  const stopBanner = () => textOf(d, '[role="alert"][aria-label="Stop all"]');
  const activityReads = async () => (await hubSeen("/activity")).length;
  await say(d, "/stop-all on lunch break");
  await d.until("the stop's banner", async () => ((await stopBanner()) ?? "").includes("Stop all is on — schedules paused, no write runs: yours (now)."));
  // The answer is drawn once the stop is known, maybe a frame after the banner.
  const answer = "Stop all: your schedules pause, running replies stop, and no write runs until /stop-all off.";
  await d.until("the command's answer", async () => (await note()) === answer);
  const stopped = (await hubSeen("/stop")).filter((r) => r.method === "POST").at(-1).body;
  assertEqual(stopped, { scope: "user", reason: "lunch break" }, "the stop sent");
  await shotBoth(d, "stop-all-banner");
  const readsBefore = await activityReads();
  await press(d, "Activity");
  await d.until("the panel reads the log again", async () => (await activityReads()) > readsBefore);
  await d.until("the panel shows the stop", () => d.exec(`return document.querySelector('section[aria-label="Stop all"]').innerText.includes("yours (now)")`));
  await press(d, "Close activity");
  await d.exec(`[...document.querySelectorAll('[role="alert"][aria-label="Stop all"] button')].find((b) => b.textContent === "Resume").click()`);
  await d.until("the banner gone", async () => (await stopBanner()) === null);
  await say(d, "/stop-all off");
  await d.until("nothing to resume", async () => (await note()) === "Stop all wasn't on.");
});

test("the map opens; the 3D library is fetched only then, and the page works either way", async (d) => {
  // The entry page names no part of the 3D library: it comes with the map.
  const entry = await d.execAsync(`const done = arguments[0];
    done([...document.querySelectorAll("script[src], link[href]")].map((e) => e.getAttribute("src") || e.getAttribute("href")));`);
  assert(!entry.some((u) => /sphere/.test(u)), `the entry page loads the 3D library: ${entry}`);
  await press(d, "Map");
  await d.until("the map", () => has(d, 'section[aria-label="Map"]'));
  await d.until("the automations", () => bodyHas(d, "See all 7"));
  assertEqual(await d.exec("return document.querySelector('canvas[role=img]').getAttribute('aria-label')"), "7 automations: 1 running, 1 failed", "sphere name");
  const webgl = await d.exec("const c = document.createElement('canvas'); return !!(c.getContext('webgl2') || c.getContext('webgl'))");
  await d.until("the sphere as WebGL allows", async () =>
    (await d.exec("return document.querySelector('canvas[role=img]').dataset.sphere")) === (webgl ? "drawn" : "none"));
  assert(await bodyHas(d, "Weekly report"), "an automation card");
  assert(await bodyHas(d, "Running, started just now"), "the running status line");
  await shot(d, "map-light");
  // At the window's first size the sphere's column is narrower than tall: the sphere still fits in it.
  await d.setRect(1100, 760);
  await d.until("the narrow sphere column", () => d.exec("const c = document.querySelector('canvas[role=img]').getBoundingClientRect(); return c.width > 0 && c.width < c.height"));
  await shot(d, "map-narrow-light");
  await dark(d, true);
  await shot(d, "map-narrow-dark");
  await dark(d, false);
  await d.setRect(1440, 900);
  await press(d, "See all 7");
  await d.until("all seven", () => bodyHas(d, "Hiring pipeline"));
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  await shot(d, "map-dark");
  // An automation's card opens what its latest run did.
  await d.click('.auto-card[data-uuid="auto-1"]');
  await d.until("the automation's detail", () => has(d, 'section[aria-label="Automation Weekly report"] [role="group"][aria-label="What its latest run did"]'));
  const nodes = await d.exec(`return [...document.querySelectorAll('.auto-detail .graph-col')].map((c) => [c.querySelector("h4").textContent, [...c.querySelectorAll(".graph-node")].map((n) => n.textContent)])`);
  assertEqual(nodes, [
    ["Agents", ["Writer", "Checker"]],
    ["Tasks", ["Gather the numbers", "Send the report"]],
    ["Tools", ["Draft the report", "Send e-mail", "Post message"]],
    ["Apps", ["Gmail", "Slack"]],
  ], "the run graph");
  assertEqual(await d.exec(`return [...document.querySelectorAll('.auto-detail .graph-node[aria-current=step]')].map((n) => n.textContent)`), ["Checker", "Send the report", "Send e-mail"], "the live step");
  await d.until("its wires", () => d.exec("return document.querySelectorAll('.auto-detail .wires path').length === 7"));
  assert(await bodyHas(d, "Gmail refused the message: quota reached"), "the failed run's error");
  await shot(d, "map-automation-dark");
  await dark(d, false);
  await shot(d, "map-automation-light");
  await press(d, "← Map");
  await d.until("the map again", async () => !(await has(d, ".auto-detail")));
  await press(d, "Close the map");
  await d.until("the chat again", () => has(d, 'section[aria-label="Chat"]'));
});

// How each drop-down on the screen is drawn: its name, appearance, text colour
// and whether its ground is the dark or light scheme's (transparent counts as the page's).
const selectLooks = (d) => d.exec(`return [...document.querySelectorAll("select")].map((s) => {
  const c = getComputedStyle(s);
  const m = /rgba?\\(([\\d.]+), ([\\d.]+), ([\\d.]+)(?:, ([\\d.]+))?/.exec(c.backgroundColor);
  const clear = !m || m[4] === "0";
  return { name: s.getAttribute("aria-label"), appearance: c.webkitAppearance || c.appearance, color: c.color,
    ground: clear ? (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light") : Number(m[1]) + Number(m[2]) + Number(m[3]) < 300 ? "dark" : "light" };
})`);

test("dark: the frame and settings follow the desktop's dark preference", async (d) => {
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  const bg = await d.exec("return getComputedStyle(document.documentElement).backgroundColor");
  assertEqual(bg, "rgb(21, 20, 19)", "dark background");
  // The drop-downs are drawn with the scheme's colours, not as the toolkit's light boxes.
  const selects = await selectLooks(d);
  assertEqual(selects.map((l) => l.name).sort(), ["Model", "Permission mode"], "the frame's drop-downs");
  for (const l of selects) assertEqual([l.name, l.appearance, l.color, l.ground], [l.name, "none", "rgb(236, 233, 228)", "dark"], "a drop-down's look");
  await shot(d, "frame-dark");
  await press(d, "Settings");
  await d.until("settings", () => bodyHas(d, "Office desktop"));
  await shot(d, "settings-dark");
  await press(d, "Close settings");
});

// What has the focus: its accessible name, else its text; and whether it is inside `css`.
const focusIn = (d, css) => d.exec(`const a = document.activeElement;
  return { name: a && a !== document.body ? a.getAttribute("aria-label") || a.textContent.trim() : null, inside: !!(a && a.closest(arguments[0])) };`, css);
// Focuses the control of that name and presses Enter on it, as a keyboard does.
async function enterOn(d, css) {
  assert(await d.exec("const b = document.querySelector(arguments[0]); b && b.focus(); return document.activeElement === b;", css), `no focusable ${css}`);
  await d.key("\uE007");
}

test("Escape closes each panel, the map and settings, and the focus goes back to what opened it", async (d) => {
  await d.until("the chat", () => has(d, 'section[aria-label="Chat"]'));
  for (const [opener, panel] of [
    ['button[aria-label="Activity"]', 'aside[aria-label="Activity"]'],
    ['button[aria-label^="Workspace:"], button[aria-label="Open a folder"]', ".panel-slot aside"],
    ['button[aria-label="Files"]', ".panel-slot aside"],
  ]) {
    const name = await d.exec("return document.querySelector(arguments[0]).getAttribute('aria-label')", opener);
    await enterOn(d, opener);
    await d.until(`the panel of ${name}`, () => has(d, panel));
    // From inside the panel, as a person tabbing into it would be.
    await d.exec("const f = document.querySelector(arguments[0]).querySelector('button, input, textarea, select, a[href]'); f && f.focus();", panel);
    await d.key("\uE00C");
    await d.until(`the panel of ${name} closed by Escape`, async () => !(await has(d, ".panel-slot aside")));
    assertEqual(await focusIn(d, opener), { name, inside: true }, `the focus after closing ${name}`);
  }
  await enterOn(d, ".sidebar-slot button.map-button");
  await d.until("the map", () => has(d, 'section[aria-label="Map"]'));
  assertEqual((await focusIn(d, 'section[aria-label="Map"]')).inside, true, "the map took the focus");
  await d.key("\uE00C");
  await d.until("the chat after Escape on the map", () => has(d, 'section[aria-label="Chat"]'));
  assertEqual(await focusIn(d, ".sidebar-slot"), { name: "Map", inside: true }, "the focus after the map");
  await enterOn(d, 'button[aria-label="Settings"]');
  await d.until("settings", () => has(d, 'nav[aria-label="Settings sections"]'));
  await d.key("\uE00C");
  await d.until("the chat after Escape in settings", () => has(d, 'section[aria-label="Chat"]'));
  assertEqual(await focusIn(d, ".sidebar-slot"), { name: "Settings", inside: true }, "the focus after settings");
});

// ---- The composer, the folder panel and links from answers ----

// Sets a <select> the way a person's choice does, so React sees the change.
const choose = (d, label, value) => d.exec(`const s = document.querySelector('select[aria-label="' + arguments[0] + '"]');
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, arguments[1]);
  s.dispatchEvent(new Event("change", { bubbles: true }));`, label, value);
const typeInto = (d, css, text) => d.exec(`const t = document.querySelector(arguments[0]);
  t.focus();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(t, arguments[1]);
  t.dispatchEvent(new Event("input", { bubbles: true }));`, css, text);
// A link as a reply would hold it, clicked in the chat column.
const clickLink = async (d, href) => {
  await d.exec(`const a = document.createElement("a");
    a.id = "e2e-link"; a.href = arguments[0]; a.setAttribute("href", arguments[0]); a.textContent = "link";
    document.querySelector('section[aria-label="Chat"]').appendChild(a);`, href);
  await d.click("#e2e-link");
  await d.exec(`document.getElementById("e2e-link").remove()`);
};
const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
// The panel's column widens in a short transition: clicks wait for its end.
const panelWide = (d) => d.until("the panel at full width", () => d.exec(`const w = () => document.querySelector(".panel-slot").getBoundingClientRect().width;
  return w() >= 299 && !document.getAnimations().some((a) => a.playState === "running");`));

// A page as an agent makes one.
const REPORT_PAGE = `<!doctype html><meta charset="utf-8"><title>Sales report</title>
<style>body{font:15px system-ui,sans-serif;margin:24px;color:#222;background:#fff}h1{font-size:22px}td,th{padding:4px 12px;border-bottom:1px solid #ddd;text-align:left}</style>
<h1>Sales report, Q3</h1><p>Sales grew 8% over the quarter.</p>
<table><tr><th>Month</th><th>Sales</th></tr><tr><td>July</td><td>120</td></tr><tr><td>August</td><td>180</td></tr><tr><td>September</td><td>90</td></tr></table>`;
// An app an agent started on this computer, as its preview shows it; counts the pages it served.
async function startPreviewApp() {
  const server = createServer((req, res) => {
    server.served++;
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(`<!doctype html><meta charset="utf-8"><title>Shop</title>
<style>body{font:15px system-ui,sans-serif;margin:0;background:#f4efe6;color:#2a2118}header{background:#2a2118;color:#fff;padding:14px 20px;font-weight:600}main{padding:20px}</style>
<header>The shop</header><main><p>3 products · cart empty</p><button>Checkout</button></main>`);
  });
  server.served = 0;
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return server;
}

test("the folder panel: open a folder, set its mode, follow links from an answer, export it, attach a dropped file", async (d) => {
  await d.execAsync(INVOKE, "test_color_scheme", { dark: false });
  await d.until("the light scheme", () => d.exec("return !matchMedia('(prefers-color-scheme: dark)').matches"));
  await press(d, "+ New chat");
  const folder = join(root, "shop");
  mkdirSync(join(folder, "site"), { recursive: true });
  mkdirSync(join(folder, "src"), { recursive: true });
  writeFileSync(join(folder, "site", "index.html"), "<!doctype html><p>The shop's page</p>");
  writeFileSync(join(folder, "notes.txt"), "notes\n");
  writeFileSync(join(folder, "src", "app.js"), "console.log(1);\n");
  writeFileSync(join(folder, ".env"), "TOKEN=secret\n");

  // Open it through the folder dialog.
  await press(d, "Open a folder");
  await d.until("the empty folder panel", () => bodyHas(d, "Open a folder to ask about the code or files in it. Its path stays on this computer."));
  await panelWide(d);
  await shotBoth(d, "folder-none");
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [folder] });
  await press(d, "Open a folder…");
  await d.until("the folder open", () => has(d, 'div[role="tree"][aria-label="Files in shop"]'));
  await d.until("its tree", () => d.exec(`return document.querySelector('[role="tree"]').innerText.includes("notes.txt")`));
  assertEqual((await d.execAsync(INVOKE, "test_dialog_seen", {})).value[0].directory, true, "a folder dialog");

  // Its mode: the local settings file and its seal change.
  await d.until("the mode menu", () => d.exec(`return document.querySelector('select[aria-label="Permission mode"]').value === "ask"`));
  await choose(d, "Permission mode", "accept_edits");
  const settings = join(folder, ".pellora", "settings.local.json");
  await d.until("the settings file", async () => existsSync(settings) && readFileSync(settings, "utf8").includes("accept_edits"));
  const records = join(env.PELLORA_HOME, "state", "folders.json");
  await d.until("the seal", async () => existsSync(records) && readFileSync(records, "utf8").includes(sha256(settings)));
  const ws = (await d.execAsync(INVOKE, "workspaces_recent", {})).value.find((f) => f.label === "shop");
  assertEqual((await d.execAsync(INVOKE, "permissions_get", { id: ws.id, sessionId: "" })).value.mode, "accept_edits", "the gate's mode");
  assertEqual(await d.exec(`return document.querySelector('select[aria-label="Permission mode"]').value`), "accept_edits", "menu");
  await d.click(`[role="tab"]:nth-child(2)`);
  await d.until("the changes tab", () => bodyHas(d, "No changes by Pellora in this chat."));
  await d.click('[role="tab"]:nth-child(1)');
  // The folder panel is 300 px; a page shares the width with the chat 1.15 : 1.
  const widths = () => d.exec(`const w = (css) => Math.round(document.querySelector(css).getBoundingClientRect().width); return [w(".main-column"), w(".panel-slot")]`);
  assertEqual((await widths())[1], 300, "the folder panel's width");
  await shot(d, "folder-panel-light");

  // Links from an answer: a page into the page panel, a text file and a mail
  // address to the system's handlers (recorded).
  await clickLink(d, "site/index.html#top");
  await d.until("the page panel", () => has(d, 'aside[aria-label="Page"] iframe'));
  const src = await d.exec(`return document.querySelector('aside[aria-label="Page"] iframe').getAttribute("src")`);
  assert(src.startsWith("pellora-page://localhost/") && src.endsWith("/site/index.html"), `page frame ${src}`);
  assertEqual(await d.exec(`return document.querySelector('aside[aria-label="Page"] h2').textContent`), "site/index.html", "page header");
  await d.until("the page panel at its width", async () => {
    const [main, panel] = await widths();
    return main >= 380 && panel >= 420 && Math.abs(panel / main - 1.15) < 0.01;
  });
  await shot(d, "page-panel-light");
  await clickLink(d, "notes.txt");
  await d.until("the text file handed to the system", async () => openedLinks().some((l) => l.endsWith("/shop/notes.txt")));
  await clickLink(d, "mailto:team@example.com");
  await d.until("the mail link handed to the system", async () => openedLinks().includes("mailto:team@example.com"));
  await clickLink(d, "../outside.txt");
  await d.until("the refusal in the banner", () => bodyHas(d, "Couldn't open ../outside.txt:"));
  const refusal = await d.exec(`return [...document.querySelectorAll('.banner[role="alert"]')].map((b) => b.innerText).join("|")`);
  assert(!refusal.includes("../outside.txt: ../outside.txt"), `the path said twice: ${refusal}`);
  await shotBoth(d, "error-banner");
  await press(d, "Dismiss");
  await d.until("the refusal dismissed", async () => !(await bodyHas(d, "Couldn't open ../outside.txt:")));
  rmSync(opened, { force: true });
  await press(d, "Close page");

  // Export through the save dialog.
  await press(d, "Workspace: shop");
  await d.until("the folder panel again", () => has(d, 'aside[aria-label="Workspace"]'));
  await panelWide(d);
  const zip = join(root, "shop-export.zip");
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [zip] });
  await press(d, "Export .zip…");
  await d.until("the export line", () => bodyHas(d, "Saved shop-export.zip: "));
  const line = await d.exec(`return document.querySelector(".status-line").textContent`);
  assertEqual(line, "Saved shop-export.zip: 5 files, with a DEPLOY.md; left out 1 secret file.", "export line");
  assert(existsSync(zip), "the zip");
  const seen = (await d.execAsync(INVOKE, "test_dialog_seen", {})).value;
  assertEqual([seen[0].kind, seen[0].defaultPath, seen[0].filters], ["save", "shop.zip", [{ name: "Zip", extensions: ["zip"] }]], "save dialog");

  // A turn changes two files; the panel lists them, shows a diff, and Undo all
  // brings the folder back as it was.
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-changes" },
    { type: "client_call", call_id: "w1", kind: "fs.write", args: { path: "notes.txt", content: "notes, rewritten\n" } },
    { type: "client_call", call_id: "w2", kind: "fs.write", args: { path: "src/extra.js", content: "export {};\n" } },
    { type: "message_done", message_id: "m-changes", content: "Changed two files.", pause_ms: 3000 },
  ]);
  await say(d, "Change two files");
  await d.until("both files written", async () =>
    readFileSync(join(folder, "notes.txt"), "utf8") === "notes, rewritten\n" && existsSync(join(folder, "src", "extra.js")), 20000);
  await d.until("the turn over", async () => !(await has(d, ".msg.assistant[data-status=streaming]")), 20000);
  await d.click('[role="tab"]:nth-child(2)');
  await d.until("both changes listed", async () => {
    const text = await d.exec(`const c = document.querySelector('section[aria-label="Changes"]'); return c ? c.innerText : ""`);
    return text.includes("notes.txt") && text.includes("src/extra.js");
  });
  await d.exec(`[...document.querySelectorAll('section[aria-label="Changes"] .change-open')].find((b) => b.textContent.includes("notes.txt")).click()`);
  await d.until("its diff", () => d.exec(`const p = document.querySelector('section[aria-label="Changes"] pre.diff'); return !!p && p.textContent.includes("+notes, rewritten")`));
  await shotBoth(d, "folder-changes");
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [true, true] });
  await press(d, "Undo all");
  await d.until("the folder as it was", async () =>
    readFileSync(join(folder, "notes.txt"), "utf8") === "notes\n" && !existsSync(join(folder, "src", "extra.js")), 20000);
  await d.until("no changes left", () => bodyHas(d, "No changes by Pellora in this chat."));
  const changesAlert = () => textOf(d, 'section[aria-label="Changes"] [role="alert"]');
  assertEqual(await changesAlert(), null, "an error after Undo all");
  // One file's Undo, on a file the person edited after the agent: asked, forced, no error.
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-undo-one" },
    { type: "client_call", call_id: "w3", kind: "fs.write", args: { path: "notes.txt", content: "notes, once more\n" } },
    { type: "message_done", message_id: "m-undo-one", content: "Changed one file.", pause_ms: 1500 },
  ]);
  await say(d, "Change one file");
  await d.until("the file written", async () => readFileSync(join(folder, "notes.txt"), "utf8") === "notes, once more\n", 20000);
  await d.until("the turn over", async () => !(await has(d, ".msg.assistant[data-status=streaming]")), 20000);
  // The write is in the chat's journal once its result went to the Hub.
  const undoChat = await d.exec("return document.querySelector('.chat').dataset.chatId");
  await d.until("the write's result posted", async () =>
    (await hubSeen(`/sessions/${undoChat}/client-results`)).some((r) => JSON.stringify(r.body).includes('"w3"')), 20000);
  writeFileSync(join(folder, "notes.txt"), "notes, edited by hand\n");
  await press(d, "Refresh");
  const changesText = () => textOf(d, 'section[aria-label="Changes"]');
  await d.until("the change listed as edited since", async () => ((await changesText()) ?? "").includes("edited since"))
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await changesText())}`); });
  await d.execAsync(INVOKE, "test_dialog_script", { answers: [true] });
  await press(d, "Undo notes.txt");
  await d.until("the file as before the agent", async () => readFileSync(join(folder, "notes.txt"), "utf8") === "notes\n", 20000);
  await d.until("no changes left again", () => bodyHas(d, "No changes by Pellora in this chat."));
  assertEqual(await changesAlert(), null, "an error after Undo");
  assertEqual((await d.execAsync(INVOKE, "test_dialog_seen", {})).value.at(-1).message,
    "notes.txt changed after Pellora's change. Undo anyway and lose that change?", "the question");
  await d.click('[role="tab"]:nth-child(1)');

  // A dropped file is attached.
  assertEqual((await d.execAsync(INVOKE, "test_drop", { paths: [join(folder, "notes.txt")] })).ok, true, "drop");
  await d.until("the attachment", () => d.exec(`const a = document.querySelector(".attachment"); return !!a && a.textContent.includes("notes.txt")`));
  await press(d, "Remove attachment");

  // A page the turn made opens in the canvas; the files panel lists it beside an upload.
  const chatId = await d.exec("return document.querySelector('.chat').dataset.chatId");
  assert(chatId, "the chat's id");
  const made = await hubCall("POST", "/e2e/file", { session: chatId, name: "sales-report.html", content: REPORT_PAGE, listed: { kind: "output", type: "text/html" } });
  await hubCall("POST", "/e2e/file", { session: chatId, name: "q3-figures.csv", content: "month,sales\nJul,120\n", listed: { kind: "upload", type: "text/csv" } });
  await scriptTurn([
    { type: "turn_start", turn_id: "e2e-canvas" },
    { type: "token", text: "Here is the report page." },
    { type: "file_saved", file_id: made.file_id, name: "sales-report.html", mime: "text/html", size: REPORT_PAGE.length },
    { type: "message_done", message_id: "m-canvas", content: "Here is the report page.", pause_ms: 500 },
  ]);
  await sayAndWait(d, "Make the report page");
  await d.until("the canvas", () => has(d, 'aside[aria-label="Canvas"] iframe'));
  assertEqual(await d.exec(`return document.querySelector('aside[aria-label="Canvas"] h2').textContent`), "sales-report.html", "canvas header");
  assert((await d.exec(`return document.querySelector('aside[aria-label="Canvas"] iframe').getAttribute("src")`)).startsWith("pellora-page://localhost/"), "the canvas frame");
  await panelWide(d);
  await shotBoth(d, "canvas-panel");
  await press(d, "Close canvas");

  // An app the agent started shows in the preview panel.
  const app = await startPreviewApp();
  try {
    const url = `http://127.0.0.1:${app.address().port}/`;
    const reads = (await hubSeen("/previews")).length;
    await scriptTurn([
      { type: "turn_start", turn_id: "e2e-preview" },
      { type: "token", text: "The shop runs in its preview." },
      { type: "message_done", message_id: "m-preview", content: "The shop runs in its preview.", pause_ms: 2500 },
    ]);
    await say(d, "Start the shop");
    // The previews known before the turn are read as it starts; the agent's comes after.
    await d.until("the turn's first read of the previews", async () => (await hubSeen("/previews")).length > reads);
    await d.until("the turn's first words", async () => (await lastReplyText(d)).includes("The shop runs"));
    await hubCall("POST", "/e2e/preview", { preview_id: "pv-e2e", session_id: chatId, state: "running", url });
    await d.until("the preview panel", () => has(d, 'aside[aria-label="Preview"] iframe'), 20000);
    assertEqual(await d.exec(`return document.querySelector('aside[aria-label="Preview"] iframe').getAttribute("src")`), url, "preview frame");
    await d.until("the app served to it", async () => app.served > 0);
    await panelWide(d);
    await shotBoth(d, "preview-panel");
    await press(d, "Close preview");
  } finally {
    app.close();
  }
  await press(d, "Files");
  await d.until("the chat's files", async () => {
    const t = (await textOf(d, 'aside[aria-label="Files"]')) ?? "";
    return t.includes("sales-report.html") && t.includes("q3-figures.csv");
  });
  await shot(d, "files-panel-light");
  await press(d, "Close files");

  // The composer's slash menu.
  await typeInto(d, 'textarea[aria-label="Message"]', "/");
  await d.until("the slash menu", () => has(d, '[role="listbox"][aria-label="Commands and skills"]'));
  await shot(d, "composer-slash-light");
  await d.execAsync(INVOKE, "test_color_scheme", { dark: true });
  await d.until("the dark scheme", () => d.exec("return matchMedia('(prefers-color-scheme: dark)').matches"));
  await shot(d, "composer-slash-dark");
  await typeInto(d, 'textarea[aria-label="Message"]', "");
  await shot(d, "folder-panel-dark");
  await clickLink(d, "site/index.html");
  await d.until("the page panel", () => has(d, 'aside[aria-label="Page"] iframe'));
  await shot(d, "page-panel-dark");
  await press(d, "Close page");
  await press(d, "Files");
  await d.until("the files panel", () => has(d, 'aside[aria-label="Files"]'));
  await shot(d, "files-panel-dark");
  await press(d, "Close files");

  // Rules the folder's project settings ask for wait for the person's answer.
  writeFileSync(join(folder, ".pellora", "settings.json"), JSON.stringify({ permissions: { allow: ["cmd.run: npm test"] } }));
  await press(d, "Workspace: shop");
  await d.until("the notice", () => bodyHas(d, "This folder asks to always allow: cmd.run: npm test"));
  await panelWide(d);
  await shot(d, "notices-card-dark");
  await dark(d, false);
  await shot(d, "notices-card-light");
  await dark(d, true);
  await press(d, "Not now");
  await d.until("the notice put off", async () => !(await bodyHas(d, "This folder asks to always allow")));
  await press(d, "+ New chat");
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

// The pages the window log says were handed to the system's browser since
// `from` characters of it: each is written there before the system is asked,
// so once a hand-off has reached the system every earlier one is listed.
const handOffsLogged = (from) =>
  [...readWindowLog().slice(from).matchAll(/ left the window: (https:\/\/app\.composio\.dev\/\S*)\n/g)].map((m) => m[1]);

const xdotool = (...args) => spawnSync("xdotool", args, { encoding: "utf8", env });
const visibleWindow = (title) => xdotool("search", "--onlyvisible", "--name", `^${title}$`).stdout.trim().split("\n").filter(Boolean);

test("the main window carries the program's mark as its 32 x 32 icon", async () => {
  // The main window is the largest of those titled Pellora (a message box may be too).
  const width = (id) => Number(/Geometry: (\d+)x/.exec(xdotool("getwindowgeometry", id).stdout)?.[1] ?? 0);
  const [main] = visibleWindow("Pellora").sort((a, b) => width(b) - width(a));
  assert(main && width(main) >= 640, "no main window");
  const r = spawnSync("xprop", ["-id", main, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"], { encoding: "utf8", env, maxBuffer: 1 << 20 });
  const values = (/_NET_WM_ICON(?:\(CARDINAL\))? = ([\d,\s]+)/.exec(r.stdout)?.[1] ?? "").split(",").map((v) => v.trim()).filter(Boolean).map(Number);
  assertEqual(values.slice(0, 2), [32, 32], `the icon's size (${r.stdout.slice(0, 120)}${r.stderr})`);
  assertEqual(values.length, 2 + 32 * 32, "the icon's pixels");
  // ARGB: the accent, opaque, at the centre; clear in the corner.
  assertEqual([values[2 + 16 * 32 + 16] >>> 0, values[2] >>> 24], [0xffff5a50, 0], "the centre and the corner");
});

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
  const from = readWindowLog().length;
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "gmail", name: "Gmail", org: null });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 20000);
  await d.until("the hand-off", async () => openedLinks().some((l) => l.includes("composio")));
  assertEqual(handOffsLogged(from), ["https://app.composio.dev/link/e2e-abc"], "hand-offs logged");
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
  const before = openedLinks().length, from = readWindowLog().length;
  const r = await d.execAsync(INVOKE, "open_tessel_connect", { org: "Acme & Co", slug: "gmail", name: "Gmail" });
  assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
  await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 20000);
  assertEqual(platform.seen("/vantorel_plus/organization_switcher/update").map((q) => q.query), ["?to=acme&x=1"], "the switch");
  await d.until("the hand-off", async () => openedLinks().length > before);
  assertEqual(handOffsLogged(from), ["https://app.composio.dev/link/e2e-abc"], "hand-offs logged");
  assertEqual(openedLinks().slice(before), ["https://app.composio.dev/link/e2e-abc"], "hand-off after a new start");
  await d.execAsync(INVOKE, "close_tessel_connect", {});
});

test("without the new layout the runner fills the old Connections form", async (d) => {
  // The last flow went back from its hand-off to the new layout's page; a
  // page of its own first, so no late load of that one meets this flow.
  assertEqual(await d.execAsync(INVOKE, "open_tessel", { path: "/e2e/settled" }), { ok: true, value: null }, "open_tessel");
  await d.until("the window's own page", async () => platform.seen("/e2e/settled").length === 1);
  await d.execAsync(INVOKE, "close_tessel_connect", {});
  platform.state.oldOnly = true;
  const before = openedLinks().length, from = readWindowLog().length;
  // The old layout stays the only one until the hand-off: a page loaded late
  // must not find the new one.
  try {
    const r = await d.execAsync(INVOKE, "open_tessel_connect", { slug: "gmail", name: "Gmail" });
    assertEqual(r, { ok: true, value: null }, "open_tessel_connect");
    await d.until("stage browser", async () => (await d.execAsync(INVOKE, "tessel_connect_stage", {})).value === "browser", 30000);
    await d.until("the hand-off", async () => openedLinks().length > before);
  } finally {
    platform.state.oldOnly = false;
  }
  assertEqual(handOffsLogged(from), ["https://app.composio.dev/link/e2e-old"], `hand-offs logged (the window's log since: ${readWindowLog().slice(from)})`);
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

// What the suite started, stopped on every way out (a failure, an exception,
// a signal), so no driver, Hub or temporary folder outlives it.
const running = { driver: null };
let cleanedUp = false;
function cleanupNow() {
  if (cleanedUp) return;
  cleanedUp = true;
  for (const child of [running.driver, hub.child])
    if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  // WebKit's helper processes may still be writing their shader cache as
  // they end: a folder left behind is no failed test.
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  } catch (e) {
    console.log(`left behind: ${root} (${e.code})`);
  }
}
process.on("exit", cleanupNow);
for (const [signal, code] of [["SIGINT", 130], ["SIGTERM", 143]])
  process.on(signal, () => {
    cleanupNow();
    process.exit(code);
  });

async function main() {
  platform = await startPlatform(root);
  Object.assign(env, platform.env);
  let d = null;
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
    ({ driver: d } = await startReadyDriver(env, (child) => (running.driver = child)));
    await d.start(binary);
    for (const t of tests)
      if (chosen(t))
        await runOne(t.name, async () => {
          try {
            await t.fn(d);
          } catch (e) {
            // What the window showed when it failed, to read beside the message.
            const text = await d.exec("return document.body.innerText").catch(() => "");
            // The page's outline beside it: which screen is up, what holds the
            // focus and how far the window scrolled, for a page that shows nothing.
            const outline = await d
              .exec(`const walk = (e, depth) => depth > 3 ? "" : [...e.children].map((c) =>
                  c.tagName.toLowerCase() + (c.className && typeof c.className === "string" ? "." + c.className.split(" ")[0] : "") +
                  (c.children.length ? "(" + walk(c, depth + 1) + ")" : "")).join(" ");
                const r = document.getElementById("root");
                const a = document.activeElement;
                return walk(r || document.body, 0).slice(0, 600) + " | focus: " + (a ? a.tagName + "." + (a.className || "") : "none") +
                  " | scroll: " + [window.scrollX, window.scrollY, document.body.scrollTop, r ? r.scrollTop + "," + r.scrollLeft : "-"].join(" ");`)
              .catch((err) => `unreadable: ${err.message}`);
            await shot(d, `failed-${tests.indexOf(t)}`).catch(() => {});
            throw new Error(`${e.message}\n  page text: ${JSON.stringify(String(text).slice(0, 400))}\n  page outline: ${outline}`);
          }
        });
    await d.quit();
    await waitFor("the first program to exit", () => !instanceRunning());
    await d.start(binary);
    for (const t of secondTests) if (chosen(t)) await runOne(t.name, () => t.fn(d));
  } catch (e) {
    failed++;
    console.log(`FAIL session: ${e.message}`);
  } finally {
    if (d) await d.quit();
    running.driver?.kill("SIGTERM");
    await stopHub();
    platform.close();
  }
  for (const t of plainTests) if (chosen(t)) await runOne(t.name, () => t.fn());
  if (failed && hub.log) console.log(`the stand-in Hub's log:\n${hub.log.trimEnd()}`);
  console.log(`${passed} passed, ${failed} failed`);
  // A run that tested nothing proves nothing.
  if (!passed && !failed) console.log("FAIL no test ran");
  return failed || !passed ? 1 : 0;
}

// PELLORA_E2E_ONLY narrows a run to the tests whose names hold it, or hold one
// of its parts split at "|" (a test that needs an earlier one's state runs
// with it); one that names no test is a mistake, told before anything starts.
const only = process.env.PELLORA_E2E_ONLY || "";
const parts = only.split("|").filter(Boolean);
const chosen = (t) => !parts.length || parts.some((part) => t.name.includes(part));

for (const program of [binary, join(build, "pellora-test-hub")])
  if (!existsSync(program)) {
    console.error(`run.mjs: no ${program}: build it first`);
    process.exit(2);
  }
if (![...tests, ...secondTests, ...plainTests].some(chosen)) {
  console.error(`run.mjs: PELLORA_E2E_ONLY=${JSON.stringify(only)} names no test`);
  process.exit(1);
}
main().then(
  (code) => process.exit(code),
  (e) => {
    console.log(`FAIL suite: ${e.message}`);
    process.exit(1);
  },
);
