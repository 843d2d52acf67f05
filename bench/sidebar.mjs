// The sidebar start-up benchmark's runs: see bench/sidebar.
//
// The baseline page is Pellora's own painted window, saved once: the real
// window (WebKitWebDriver) is scrolled through its chat list, every row and
// heading it renders is kept as rendered, and the document is saved with all
// of them in the list and its scripts taken out, beside the same stylesheet
// and fonts. The bare window loads that page from its own scheme and reports
// the first frame after `load` the way Pellora reports its painted sidebar (a
// task queued from an animation frame's callback). Both clocks run from the
// process's spawn to the log line's appearance.
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { startReadyDriver } from "../tests/e2e/webdriver.mjs";
import { loadAverage } from "./turns_common.mjs";

const [build, runsText, dist] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText || 11));
const CHATS = Number(process.env.BENCH_CHATS || 2000);
const PAINTED = "page: chats refreshed\n";
const STARTED = "page: script started\n";
const noRenderNode = !(existsSync("/dev/dri") && readdirSync("/dev/dri").some((f) => f.startsWith("renderD")));

async function startHub() {
  const child = spawn(join(build, "pellora-test-hub"), ["--port", "0", "--token", "bench-token", "--sessions", String(CHATS)], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const line = await new Promise((res) => createInterface({ input: child.stdout }).once("line", res));
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`the stand-in Hub did not start: ${line}`);
  return { child, url: m[1] };
}

// Private folders for one process, Pellora's settings naming the Hub.
function home(hubUrl) {
  const root = mkdtempSync(join(tmpdir(), "pellora-bench-sidebar-"));
  const env = { ...process.env };
  for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
    env[name] = join(root, leaf);
    mkdirSync(env[name], { recursive: true });
  }
  delete env.WEBKIT_INSPECTOR_SERVER;
  const config = join(root, "config", "ai.vantorel.pellora");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "settings.json"), JSON.stringify({ hub_url: hubUrl }, null, 2));
  return { root, env };
}

async function removeTree(root) {
  // The web engine's helpers may still be writing their caches for a moment.
  for (let i = 0; i < 10; i++) {
    try {
      return rmSync(root, { recursive: true, force: true });
    } catch {
      await sleep(200);
    }
  }
}

// In the real window: every item of the chat list as rendered, collected while
// scrolling through it, and the document with all of them in the list.
const CAPTURE = `
  const done = arguments[arguments.length - 1];
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  (async () => {
    const nav = document.querySelector("nav.chats");
    if (!nav) throw new Error("no chat list in " + document.body.innerHTML.slice(0, 1000));
    const inner = nav.querySelector(".chats-inner");
    const items = new Map();
    const take = () => {
      for (const el of inner.children) items.set(Number(/translateY\\(([-\\d.]+)px\\)/.exec(el.style.transform)[1]), el.outerHTML);
    };
    for (let y = 0; ; y += Math.max(64, nav.clientHeight - 64)) {
      nav.scrollTop = y;
      await frames();
      take();
      if (nav.scrollTop + nav.clientHeight >= nav.scrollHeight - 1) break;
    }
    nav.scrollTop = 0;
    await frames();
    const page = document.documentElement.cloneNode(true);
    for (const s of page.querySelectorAll("script, link[rel=modulepreload]")) s.remove();
    page.querySelector(".chats-inner").innerHTML = [...items].sort((a, b) => a[0] - b[0]).map((e) => e[1]).join("");
    const rows = page.querySelectorAll(".chat-row").length;
    done({ html: "<!doctype html>\\n" + page.outerHTML, rows, shown: inner.children.length });
  })().catch((e) => done({ error: String(e) }));`;

// The page's own report of its painted rows, as Pellora's model sends its mark.
const MARK = `<script>addEventListener("load", () => requestAnimationFrame(() => setTimeout(() => webkit.messageHandlers.mark.postMessage("chats refreshed"), 0)));</script>`;

async function staticPage(hubUrl) {
  const { root, env } = home(hubUrl);
  let driverChild = null;
  try {
    const { driver } = await startReadyDriver(env, (c) => (driverChild = c));
    await driver.start(join(build, "pellora"));
    // The stand-in Hub asks for its terms until they are accepted once: accepted
    // here, so every timed run shows the chat list rather than the terms.
    await driver.until("the terms", async () => driver.exec(`return !!document.querySelector(".terms-card")`), 30000);
    await driver.click(".terms-card button.primary");
    await driver.until("the chat list", async () => driver.exec(`return !document.querySelector(".terms-card") && document.querySelectorAll("nav.chats .chat-row").length > 0`), 30000);
    await sleep(500);
    // BENCH_SHOT=DIR: what each window shows, to compare them (the bare one at its mark).
    if (process.env.BENCH_SHOT) {
      mkdirSync(process.env.BENCH_SHOT, { recursive: true });
      const png = await driver.request("GET", driver.s("/screenshot"));
      writeFileSync(join(process.env.BENCH_SHOT, "pellora.png"), Buffer.from(png, "base64"));
    }
    const got = await driver.execAsync(CAPTURE);
    await driver.quit();
    if (got.error) throw new Error(`the sidebar was not captured: ${got.error}`);
    if (got.rows !== CHATS) throw new Error(`captured ${got.rows} rows of ${CHATS}`);
    const site = mkdtempSync(join(tmpdir(), "pellora-bench-sidebar-page-"));
    cpSync(join(dist, "assets"), join(site, "assets"), { recursive: true });
    for (const [, href] of got.html.matchAll(/<link[^>]+href="\/([^"]+)"/g))
      if (!existsSync(join(site, href))) throw new Error(`the page names ${href}, which ui/dist does not hold: build the UI`);
    writeFileSync(join(site, "sidebar.html"), got.html.replace("</body>", `${MARK}</body>`));
    console.log(`baseline page: ${(got.html.length / 1024).toFixed(0)} KiB, ${got.rows} rows (Pellora renders ${got.shown} items of its list at a time)`);
    return site;
  } finally {
    driverChild?.kill("SIGTERM");
    await removeTree(root);
  }
}

// From spawn to each mark's line in the log, polled every 2 ms.
async function once(binary, env, log, marks) {
  const start = performance.now();
  const child = spawn(binary, [], { env, stdio: "ignore" });
  const exited = new Promise((res) => child.on("exit", res));
  const at = {};
  while (performance.now() - start < 30000 && Object.keys(at).length < marks.length) {
    const text = existsSync(log) ? readFileSync(log, "utf8") : "";
    const now = performance.now() - start;
    for (const mark of marks) if (at[mark] === undefined && text.includes(mark)) at[mark] = now;
    await sleep(2);
  }
  if (process.env.BENCH_SHOT) await sleep(1500);  // the bare window's snapshot
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(10000)]);
  child.kill("SIGKILL");
  return at;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const hub = await startHub();
let site = null;
let ratioLine = "";
try {
  site = await staticPage(hub.url);
  const sides = [
    {
      name: "pellora",
      results: [],
      run: async () => {
        const { root, env } = home(hub.url);
        const r = await once(join(build, "pellora"), env, join(root, "state", "Pellora", "launch.log"), [STARTED, PAINTED]);
        await removeTree(root);
        return r;
      },
    },
    {
      name: "bare",
      results: [],
      run: async () => {
        const { root, env } = home(hub.url);
        const log = join(root, "bare.log");
        Object.assign(env, { BARE_ROOT: site, BARE_URL: "bare://localhost/sidebar.html", BARE_LOG: log });
        if (process.env.BENCH_SHOT) env.BARE_SHOT = join(process.env.BENCH_SHOT, "bare.png");
        // Pellora paints with the CPU where there is no GPU render node: so does the baseline.
        if (noRenderNode && !env.WEBKIT_SKIA_ENABLE_CPU_RENDERING) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = "1";
        const r = await once(join(build, "pellora-bench-bare"), env, log, [PAINTED]);
        await removeTree(root);
        return r;
      },
    },
  ];
  // Pairs in turns, each side going first in every other pair; pair 0 is the warm-up.
  for (let pair = 0; pair <= runs; pair++) {
    for (const side of pair % 2 ? [sides[1], sides[0]] : sides) {
      const r = await side.run();
      if (r[PAINTED] === undefined) throw new Error(`${side.name}: no painted sidebar within 30 s`);
      if (pair) side.results.push(r);
      await sleep(300);
    }
  }
  const [app, bare] = sides.map((s) => median(s.results.map((r) => r[PAINTED])));
  const list = (side) => side.results.map((r) => r[PAINTED].toFixed(0)).join(", ");
  console.log(`pellora  start to the painted sidebar of ${CHATS} chats: ${app.toFixed(0)} ms (runs: ${list(sides[0])}); to script started: ${median(sides[0].results.map((r) => r[STARTED])).toFixed(0)} ms`);
  console.log(`bare     start to the painted static page of the same ${CHATS} rows: ${bare.toFixed(0)} ms (runs: ${list(sides[1])})`);
  ratioLine = `${runs} pairs after a warm-up pair: time ratio ${(app / bare).toFixed(2)} (goal <= 1.2) (load average ${loadAverage()})`;
} finally {
  hub.child.kill("SIGTERM");
  if (site) rmSync(site, { recursive: true, force: true });
}
console.log(ratioLine);
