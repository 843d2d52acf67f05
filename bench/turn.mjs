// The turn benchmark's runs: see bench/turn.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, startDriver } from "../tests/e2e/webdriver.mjs";
import { loadAverage } from "./turns_common.mjs";

const build = process.argv[2];
const TOKEN = "bench-token";
const root = mkdtempSync(join(tmpdir(), "pellora-bench-turn-"));
const env = { ...process.env };
for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
  env[name] = join(root, leaf);
  mkdirSync(env[name], { recursive: true });
}

async function startHub() {
  const child = spawn(join(build, "pellora-test-hub"), ["--port", "0", "--token", TOKEN, "--sessions", "3"], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((res) => createInterface({ input: child.stdout }).once("line", res));
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`the stand-in Hub did not start: ${line}`);
  return { child, url: m[1] };
}

const post = (url, body) => fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }).then((r) => r.json());

// Token events: `n` of them, each `size` characters, event i carrying its number.
function events(id, n, size, pauseMs = 0) {
  const out = [{ type: "turn_start", turn_id: id }];
  for (let i = 0; i < n; i++) {
    const head = `p${i} `;
    out.push({ type: "token", text: size > head.length ? head + "x".repeat(size - head.length - 1) + " " : head, ...(pauseMs ? { pause_ms: pauseMs } : {}) });
  }
  out.push({ type: "message_done", message_id: `m-${id}` });
  return out;
}

// The stream as curl reads it: the arrival time of each token event, from the first.
async function curlTimes(hubUrl, n) {
  const start = performance.now();
  const child = spawn("curl", ["-sN", "-X", "POST", "-H", `Authorization: Bearer ${TOKEN}`, "-H", "Content-Type: application/json", "-d", '{"text":"bench"}', `${hubUrl}/sessions/bench-curl/turns`]);
  const times = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    const now = performance.now();
    rest += chunk.toString();
    let k;
    while ((k = rest.indexOf("\n\n")) >= 0) {
      if (rest.slice(0, k).includes('"type":"token"')) times.push(now);
      rest = rest.slice(k + 2);
    }
  });
  await new Promise((res) => child.on("exit", res));
  if (times.length !== n) throw new Error(`curl saw ${times.length} token events of ${n}`);
  return times.map((t) => t - start);
}

// In the page: the time each numbered token is first painted, and the
// longest main-thread stall, until the reply is done.
const WATCH = `
  const [n, done] = arguments;
  const painted = new Array(n).fill(null);
  let next = 0, from = 0, longest = 0, last = performance.now(), longTasks = 0;
  const beat = () => { const t = performance.now(); longest = Math.max(longest, t - last - 5); last = t; if (!finished) setTimeout(beat, 5); };
  let finished = false;
  let observer = null;
  try {
    if (PerformanceObserver.supportedEntryTypes.includes("longtask")) {
      observer = new PerformanceObserver((l) => { for (const e of l.getEntries()) longTasks = Math.max(longTasks, e.duration); });
      observer.observe({ entryTypes: ["longtask"] });
    }
  } catch {}
  setTimeout(beat, 0);
  // Only the reply this turn adds counts: earlier ones hold the same numbers.
  const before = document.querySelectorAll(".msg.assistant").length;
  const check = (t) => {
    const all = document.querySelectorAll(".msg.assistant");
    const m = all.length > before ? all[all.length - 1] : null;
    const text = m ? m.textContent : "";
    // Tokens are painted in order: each search starts where the last one ended.
    for (;;) {
      if (next >= n) break;
      const at = text.indexOf("p" + next + " ", from);
      if (at < 0) break;
      from = at;
      painted[next++] = t;
    }
    if (next === n && m && m.dataset.status !== "streaming") {
      // A stall that ends with this frame counts too: the beat has not run since.
      longest = Math.max(longest, performance.now() - last - 5);
      finished = true;
      if (observer) observer.disconnect();
      done({ painted, longest, longTasks });
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

async function pageTimes(d, hubUrl, n, size, pauseMs, text) {
  await post(`${hubUrl}/e2e/turn`, { events: events(`bench-${text}`, n, size, pauseMs) });
  await d.exec(`window.__bench = null; window.__benchRun = (n) => new Promise((res) => { (function(){ ${WATCH} }).call(null, n, res); });`);
  await d.exec("window.__benchRun(arguments[0]).then((r) => { window.__bench = r; });", n);
  await d.exec("const t = document.querySelector('textarea[aria-label=\"Message\"]'); const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set; set.call(t, arguments[0]); t.dispatchEvent(new Event('input', { bubbles: true }));", text);
  await d.exec("window.__benchStart = performance.now(); document.querySelector('textarea[aria-label=\"Message\"]').closest('form').requestSubmit()");
  const end = Date.now() + Number(process.env.BENCH_WAIT_MS || 300000);
  for (;;) {
    const r = await d.exec("return window.__bench && { ...window.__bench, start: window.__benchStart }");
    // The bridge keeps no hook for the moment an event arrives: the window's
    // times run from the request, like curl's.
    if (r) return { times: r.painted.map((t) => t - r.start), longest: r.longest, longTasks: r.longTasks };
    if (Date.now() > end) {
      const seen = await d.exec("const m = [...document.querySelectorAll('.msg.assistant')].at(-1); return m ? [m.dataset.status, m.textContent.length, m.textContent.slice(-80)] : document.body.innerText.slice(0, 300)");
      throw new Error(`the turn did not finish in the window: ${JSON.stringify(seen)}`);
    }
    await sleep(200);
  }
}

async function main() {
  const hub = await startHub();
  const port = 5444 + (process.pid % 1000);
  const driverProcess = startDriver(port, env);
  const d = new Driver(port);
  try {
    await d.waitReady();
    await d.start(join(build, "pellora"));
    const saved = await d.execAsync(`const [u, t, done] = arguments; window.__PELLORA__.invoke("save_settings", { hubUrl: u, token: t }).then(() => done(true), (e) => done(String(e)));`, hub.url, TOKEN);
    if (saved !== true) throw new Error(`save_settings: ${saved}`);
    await d.exec("location.reload()");
    await d.until("the terms", () => d.exec("return !![...document.querySelectorAll('button')].find((b) => b.textContent === 'Accept and continue')"), 30000);
    await d.exec("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Accept and continue').click()");
    await d.until("the message box", () => d.exec("return !!document.querySelector('textarea[aria-label=\"Message\"]')"), 30000);

    // A first small turn makes the chat, so the timed ones post to it at once.
    await pageTimes(d, hub.url, 10, 8, 0, "warm up");
    // A freshly loaded window draws no frame until its graphics are set up
    // (over a second under Xvfb): the timed turns wait for steady frames.
    const settled = await d.execAsync(`const [done] = arguments; const t0 = performance.now(); let last = null, steady = 0;
      const f = (t) => { steady = last !== null && t - last < 50 ? steady + 1 : 0; last = t;
        if (steady >= 30 || performance.now() - t0 > 20000) done(Math.round(performance.now() - t0)); else requestAnimationFrame(f); };
      requestAnimationFrame(f);`);
    console.log(`steady frames after ${settled} ms`);
    const scale = Number(process.env.BENCH_SCALE || 1);
    // The same stream through the bridge alone, into a channel that only counts.
    const bridgeOnly = async (n, size) => {
      await post(`${hub.url}/e2e/turn`, { events: events("bridge", n, size) });
      return d.execAsync(`const [done] = arguments; let first = null, count = 0;
        const ch = window.__PELLORA__.channel((m) => { if (m && m.type === "token") { count++; if (first === null) first = performance.now(); last = performance.now(); } });
        let last = null; const start = performance.now();
        window.__PELLORA__.invoke("send_turn", { sessionId: "bench-bridge", body: { text: "bench" }, onEvent: ch }).then(
          () => { ch.close(); done({ count, ms: last - start }); }, (e) => done({ error: String(e) }));`);
    };
    for (const [n, size, label] of [[20000 * scale, 8, `${20000 * scale} token events`], [2000 * scale, 4096, `${2000 * scale} events of 4 KiB`]]) {
      await post(`${hub.url}/e2e/turn`, { events: events("curl", n, size) });
      const curl = await curlTimes(hub.url, n);
      const bridge = await bridgeOnly(n, size);
      console.log(`${label}: through the bridge alone ${bridge.count} events in ${bridge.ms?.toFixed(0)} ms (${(bridge.count / (bridge.ms / 1000)).toFixed(0)} events/s)`);
      const page = await pageTimes(d, hub.url, n, size, 0, `bench ${n}x${size}`);
      // Both from the request to the last event (curl) or its paint (the
      // window): a window that paints the whole stream at once has no first
      // paint to count from.
      const rate = (t) => n / (t.at(-1) / 1000);
      const ratio = rate(page.times) / rate(curl);
      console.log(`${label}: window ${rate(page.times).toFixed(0)} events/s, curl ${rate(curl).toFixed(0)} events/s; longest stall ${page.longest.toFixed(0)} ms${page.longTasks ? `, longest long task ${page.longTasks.toFixed(0)} ms` : ""}`);
      console.log(`  rate ratio ${ratio.toFixed(2)} (goal >= 0.8), stall goal <= 100 ms (load average ${loadAverage()})`);
    }

    const n = 250;
    await post(`${hub.url}/e2e/turn`, { events: events("curl-paced", n, 8, 20) });
    const curl = await curlTimes(hub.url, n);
    const page = await pageTimes(d, hub.url, n, 8, 20, "bench paced");
    // Both clocks start at the request; the least difference is the turn's
    // fixed start-up (the page's send path), and the rest is added per event.
    const diff = page.times.map((t, i) => t - curl[i]);
    const base = Math.min(...diff);
    const added = diff.map((x) => x - base);
    const mean = added.reduce((a, b) => a + b, 0) / n;
    console.log(`50 events/s: added latency per event ${mean.toFixed(2)} ms on average, ${Math.max(...added).toFixed(1)} ms at most (goal < 2 ms added on average; load average ${loadAverage()})`);
  } finally {
    await d.quit().catch(() => {});
    driverProcess.kill("SIGTERM");
    hub.child.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
