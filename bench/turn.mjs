// The turn benchmark's runs: see bench/turn.
import { execSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, startDriver } from "../tests/e2e/webdriver.mjs";
import { capture, startReplay } from "./replay.mjs";
import { loadAverage, TOKEN } from "./turns_common.mjs";

const build = process.argv[2];
const root = mkdtempSync(join(tmpdir(), "pellora-bench-turn-"));
const env = { ...process.env };
for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
  env[name] = join(root, leaf);
  mkdirSync(env[name], { recursive: true });
}
const WAIT_MS = Number(process.env.BENCH_WAIT_MS || 600000);

async function startHub() {
  const child = spawn(join(build, "pellora-test-hub"), ["--port", "0", "--token", TOKEN, "--sessions", "3"], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise((res) => createInterface({ input: child.stdout }).once("line", res));
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`the stand-in Hub did not start: ${line}`);
  return { child, url: m[1] };
}

// The text of a large event: by default a paragraph of prose, as a long
// reply is; BENCH_SHAPE=word makes it one unbroken word, which WebKit breaks
// into lines at a cost that grows with the word's length (a quarter of a
// second for 45 KB of such words here, against 5 ms for 45 KB of prose).
const WORDS = "the reply streams into a chat window where each paragraph of Markdown text is drawn as it comes and the reader follows it to its end while more arrives".split(" ");
function body(n, i) {
  if (process.env.BENCH_SHAPE === "word") return "x".repeat(n - 1) + " ";
  let s = "";
  for (let k = i; s.length < n; k++) s += WORDS[(k * 7) % WORDS.length] + (k % 17 === 16 ? ". " : " ");
  return s.slice(0, n - 3) + ".\n\n";
}

// Token events: `n` of them, each `size` characters, event i carrying its number.
function events(id, n, size) {
  const out = [{ type: "turn_start", turn_id: id }];
  for (let i = 0; i < n; i++) {
    const head = `p${i} `;
    out.push({ type: "token", text: size >= 256 ? head + body(size - head.length, i) : size > head.length ? head + "x".repeat(size - head.length - 1) + " " : head });
  }
  out.push({ type: "message_done", message_id: `m-${id}` });
  return out;
}

// In the chat: the time each numbered token is first in a frame, and the
// longest main-thread stall (a 5 ms beat; WebKit has no long-task entries),
// until the reply is done.
const WATCH = `
  const [n, size, done] = arguments;
  const painted = new Array(n).fill(null);
  let next = 0, longest = 0, last = performance.now();
  const beat = () => { const t = performance.now(); longest = Math.max(longest, t - last - 5); last = t; if (!finished) setTimeout(beat, 5); };
  let finished = false;
  setTimeout(beat, 0);
  // Only the reply this turn adds counts: earlier ones hold the same numbers.
  const before = document.querySelectorAll(".msg.assistant").length;
  let reply = null;
  // The end of the reply's text, at least \`want\` characters of it: reading
  // the whole text of a long reply each frame would cost what it holds.
  const tail = (node, want, acc) => {
    for (let c = node.lastChild; c && acc.s.length < want; c = c.previousSibling)
      if (c.nodeType === 3) acc.s = c.data + acc.s;
      else tail(c, want, acc);
    return acc.s;
  };
  const check = (t) => {
    if (!reply) {
      const all = document.querySelectorAll(".msg.assistant");
      if (all.length > before) reply = all[all.length - 1];
    }
    // Tokens are painted in order: the last number in the text says how far.
    if (reply) {
      let top = -1;
      for (const m of tail(reply, 2 * size + 64, { s: "" }).matchAll(/p(\\d+) /g)) top = Math.max(top, Number(m[1]));
      while (next <= top && next < n) painted[next++] = t;
    }
    if (next === n && reply && reply.dataset.status !== "streaming") {
      // A stall that ends with this frame counts too: the beat has not run since.
      longest = Math.max(longest, performance.now() - last - 5);
      finished = true;
      done({ painted, longest, origin: performance.timeOrigin });
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

const SEND = `const t = document.querySelector('textarea[aria-label="Message"]');
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
  set.call(t, arguments[0]); t.dispatchEvent(new Event('input', { bubbles: true }));
  window.__benchStart = performance.now(); t.closest('form').requestSubmit();`;

async function chatTurn(d, n, size, text) {
  await d.exec(`window.__bench = null; window.__benchRun = (n, size) => new Promise((res) => { (function(){ ${WATCH} }).call(null, n, size, res); });`);
  await d.exec("window.__benchRun(arguments[0], arguments[1]).then((r) => { window.__bench = r; });", n, size);
  await d.exec(SEND, text);
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const r = await d.exec("return window.__bench && { ...window.__bench, start: window.__benchStart }");
    if (r) return r;
    if (Date.now() > end) {
      const seen = await d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return m ? [m.dataset.status, m.textContent.length, m.textContent.slice(-80)] : document.body.innerText.slice(0, 300)");
      throw new Error(`the turn did not finish in the window: ${JSON.stringify(seen)}`);
    }
    await sleep(200);
  }
}

// The bare page in the bare window, reading the same bytes from the same server.
const noRenderNode = !(existsSync("/dev/dri") && readdirSync("/dev/dri").some((f) => f.startsWith("renderD")));
async function bareTurn(replayUrl, tag) {
  const log = join(root, `bare-${tag}.log`);
  // The same painting the chat's window has on a machine without a GPU.
  const benv = { ...env, BARE_URL: `${replayUrl}/bare.html`, BARE_LOG: log, ...(noRenderNode && !env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" } : {}) };
  const child = spawn(join(build, "pellora-bench-bare"), [], { env: benv, stdio: "ignore" });
  try {
    const end = Date.now() + WAIT_MS;
    for (;;) {
      await sleep(200);
      const text = existsSync(log) ? readFileSync(log, "utf8") : "";
      const at = text.indexOf("page: stream ");
      if (at >= 0 && text.endsWith("\n")) {
        const r = JSON.parse(text.slice(at + 13, text.indexOf("\n", at)));
        if (r.error) throw new Error(`the bare page: ${r.error}`);
        return r;
      }
      if (child.exitCode !== null) throw new Error(`the bare window ended (${child.exitCode})`);
      if (Date.now() > end) throw new Error("the bare page did not finish");
    }
  } finally {
    child.kill("SIGTERM");
    await new Promise((res) => (child.exitCode !== null ? res() : child.once("exit", res)));
  }
}

const rate = (r, n) => n / ((r.painted.at(-1) - r.start) / 1000);
// Wall-clock time from each event's write to the first frame that has it.
function latency(r, sent) {
  const lat = r.painted.map((t, i) => r.origin + t - sent[i + 1]);
  return { mean: lat.reduce((a, b) => a + b, 0) / lat.length, max: Math.max(...lat) };
}
const ms = (x) => `${x.toFixed(1)} ms`;

async function main() {
  const hub = await startHub();
  const replay = await startReplay(hub.url);
  const port = 5444 + (process.pid % 1000);
  const driverProcess = startDriver(port, env);
  const d = new Driver(port);
  try {
    await d.waitReady();
    await d.start(join(build, "pellora"));
    const saved = await d.execAsync(`const [u, t, done] = arguments; window.__PELLORA__.invoke("save_settings", { hubUrl: u, token: t }).then(() => done(true), (e) => done(String(e)));`, replay.url, TOKEN);
    if (saved !== true) throw new Error(`save_settings: ${saved}`);
    await d.exec("location.reload()");
    await d.until("the terms", () => d.exec("return !![...document.querySelectorAll('button')].find((b) => b.textContent === 'Accept and continue')"), 30000);
    await d.exec("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Accept and continue').click()");
    await d.until("the message box", () => d.exec("return !!document.querySelector('textarea[aria-label=\"Message\"]')"), 30000);

    // A first small turn makes the chat, so the timed ones post to it at once.
    const warm = await capture(hub.url, events("warm", 10, 8));
    replay.play([warm]);
    await chatTurn(d, 10, 8, "warm up");
    // A freshly loaded window draws no frame until its graphics are set up
    // (over a second under Xvfb): the timed turns wait for steady frames.
    const settled = await d.execAsync(`const [done] = arguments; const t0 = performance.now(); let last = null, steady = 0;
      const f = (t) => { steady = last !== null && t - last < 50 ? steady + 1 : 0; last = t;
        if (steady >= 30 || performance.now() - t0 > 20000) done(Math.round(performance.now() - t0)); else requestAnimationFrame(f); };
      requestAnimationFrame(f);`);
    console.log(`steady frames after ${settled} ms; the bare page paints ${noRenderNode ? "with the CPU, as the chat does" : "as WebKit chooses"}`);

    const paced = { ...(await capture(hub.url, events("paced", 250, 8))), pauseMs: 20 };
    // BENCH_PERF=FILE: a perf profile of the web process during the paced turns.
    const profile = () => {
      if (!process.env.BENCH_PERF) return null;
      const pids = execSync("pgrep -f WebKitWebProcess || true", { encoding: "utf8" }).trim().split("\n").filter(Boolean)
        .filter((p) => { try { return readFileSync(`/proc/${p}/environ`, "utf8").includes(root); } catch { return false; } });
      return spawn("perf", ["record", "-F", "999", "-g", "-o", `${process.env.BENCH_PERF}.${Date.now()}`, "-p", pids.join(","), "--", "sleep", "6"], { stdio: "ignore" });
    };
    const pacedTurn = async (where) => {
      replay.play([paced]);
      const bare = await bareTurn(replay.url, `paced-${where}`);
      const bareLat = latency(bare, replay.takeSent()[0]);
      replay.play([paced]);
      const perf = profile();
      const chat = await chatTurn(d, 250, 8, `bench paced ${where}`);
      if (perf) await new Promise((res) => (perf.exitCode !== null ? res() : perf.once("exit", res)));
      const chatLat = latency(chat, replay.takeSent()[0]);
      console.log(`50 events/s ${where}: written to painted ${ms(chatLat.mean)} on average, ${ms(chatLat.max)} at most (goal <= 17 and <= 50); the bare page ${ms(bareLat.mean)}, ${ms(bareLat.max)} (load average ${loadAverage()})`);
      return chatLat;
    };
    await pacedTurn("in a fresh chat");

    const scale = Number(process.env.BENCH_SCALE || 1);
    const ratios = [];
    const perEvent = {};
    // BENCH_BIG_ONLY=1: only what fills the chat before the second paced turn.
    for (const [n, size, label, counted] of [
      [20000 * scale, 8, `${20000 * scale} tokens`, true],
      [2000 * scale, 4096, `${2000 * scale} × 4 KiB`, true],
      [6000 * scale, 4096, `${6000 * scale} × 4 KiB`, false],
    ].filter((c) => !process.env.BENCH_BIG_ONLY || !c[3])) {
      const turn = await capture(hub.url, events(`n${n}x${size}`, n, size));
      replay.play([turn]);
      const bare = await bareTurn(replay.url, `${n}x${size}`);
      replay.play([turn]);
      const chat = await chatTurn(d, n, size, `bench ${n}x${size}`);
      const r = rate(chat, n) / rate(bare, n);
      if (size === 4096) perEvent[n] = (chat.painted.at(-1) - chat.start) / n;
      const first = (x) => ms(x.painted[0] - x.start);
      console.log(`${label} (${(turn.bytes.length / 1e6).toFixed(1)} MB): the chat ${rate(chat, n).toFixed(0)} events/s (first token painted at ${first(chat)}), longest stall ${ms(chat.longest)} (goal <= 50); the bare page ${rate(bare, n).toFixed(0)} events/s (first at ${first(bare)}), longest stall ${ms(bare.longest)}; ratio ${r.toFixed(2)} (load average ${loadAverage()})`);
      if (counted) ratios.push(`${label} ${r.toFixed(2)}`);
    }
    const [a, b] = Object.keys(perEvent).map(Number);
    if (b) console.log(`4 KiB events: ${ms(perEvent[a])} each for ${a}, ${ms(perEvent[b])} each for ${b}: ${(perEvent[b] / perEvent[a]).toFixed(2)} × (1.0 = linear)`);

    // The chat now holds a 24 MB reply: 200 more turns, then the paced one again.
    const small = [];
    for (let i = 0; i < 200; i++) small.push(await capture(hub.url, events(`e${i}`, 3, 8)));
    replay.play(small);
    const t0 = Date.now();
    await d.exec(`const [count] = arguments; window.__benchEarlier = null; const done = (r) => (window.__benchEarlier = r);
      const replies = () => document.querySelectorAll(".msg.assistant");
      const box = document.querySelector('textarea[aria-label="Message"]');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      (async () => {
        for (let i = 0; i < count; i++) {
          const before = replies().length;
          set.call(box, "earlier turn " + i);
          box.dispatchEvent(new Event("input", { bubbles: true }));
          box.closest("form").requestSubmit();
          for (;;) {
            await new Promise((r) => setTimeout(r, 10));
            const all = replies();
            if (all.length > before && all[all.length - 1].dataset.status !== "streaming") break;
          }
        }
        done(0);
      })().catch((e) => done(String(e)));`, 200);
    let left = null;
    for (const end = Date.now() + WAIT_MS; left === null && Date.now() < end; await sleep(500)) left = await d.exec("return window.__benchEarlier");
    if (left !== 0) throw new Error(`the earlier turns: ${left}`);
    console.log(`200 earlier turns sent in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
    await pacedTurn("after a 24 MB reply and 200 turns");
    console.log(`the chat's events per second over the bare page's: ${ratios.join(", ")} (goal >= 0.8; load average ${loadAverage()})`);
  } finally {
    await d.quit().catch(() => {});
    driverProcess.kill("SIGTERM");
    hub.child.kill("SIGTERM");
    await replay.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
