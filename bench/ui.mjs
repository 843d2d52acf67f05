// The UI benchmark's runs: see bench/ui.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { gzipSync } from "node:zlib";
import { loadAverage } from "./turns_common.mjs";

const [build, runsText, dist] = process.argv.slice(2);
const runs = Number(runsText || 5);
const CHATS = Number(process.env.BENCH_CHATS || 2000);

async function startHub() {
  const child = spawn(join(build, "pellora-test-hub"), ["--port", "0", "--token", "bench-token", "--sessions", String(CHATS)], {
    stdio: ["ignore", "pipe", "ignore"],  // its log: a line per request
  });
  const line = await new Promise((res) => createInterface({ input: child.stdout }).once("line", res));
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`the stand-in Hub did not start: ${line}`);
  return { child, url: m[1] };
}

// The launch timeline's note for `what`, in ms since process start.
const noteMs = (log, what) => {
  const m = new RegExp(`^\\+ *(\\d+)ms page: ${what}$`, "m").exec(log);
  return m ? Number(m[1]) : null;
};

async function once(hubUrl) {
  const root = mkdtempSync(join(tmpdir(), "pellora-bench-ui-"));
  const env = { ...process.env };
  for (const leaf of ["state", "data", "cache", "config"]) mkdirSync(join(root, leaf));
  Object.assign(env, {
    XDG_STATE_HOME: join(root, "state"), XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"), XDG_CONFIG_HOME: join(root, "config"),
  });
  delete env.WEBKIT_INSPECTOR_SERVER;
  const config = join(root, "config", "ai.vantorel.pellora");
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "settings.json"), JSON.stringify({ hub_url: hubUrl }, null, 2));
  const log = join(root, "state", "Pellora", "launch.log");
  const child = spawn(join(build, "pellora"), [], { env, stdio: "ignore" });
  const exited = new Promise((res) => child.on("exit", res));
  const start = performance.now();
  let text = "";
  while (performance.now() - start < 30000) {
    text = existsSync(log) ? readFileSync(log, "utf8") : "";
    if (noteMs(text, "chats refreshed") !== null) break;
    await sleep(5);
  }
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(10000)]);
  child.kill("SIGKILL");
  await sleep(300);
  // The web engine's helpers may still be writing their caches for a moment.
  for (let i = 0; i < 10; i++) {
    try {
      rmSync(root, { recursive: true, force: true });
      break;
    } catch {
      await sleep(200);
    }
  }
  if (process.env.BENCH_SHOW_LOG) console.log(text);
  return { script: noteMs(text, "script started"), sidebar: noteMs(text, "chats refreshed") };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

let ratioLine = "";
const hub = await startHub();
try {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(hub.url));
  if (results.some((r) => r.script === null || r.sidebar === null)) throw new Error(`a mark was missing: ${JSON.stringify(results)}`);
  const script = median(results.map((r) => r.script));
  const sidebar = median(results.map((r) => r.sidebar));
  console.log(`start to script started: ${script} ms; start to the painted sidebar of ${CHATS} chats: ${sidebar} ms (runs: ${results.map((r) => r.sidebar).join(", ")})`);
  // Printed last, after the bundle's size, with the machine's load.
  // The script's mark comes before the app's chunk loads; the painted sidebar's
  // goal is against the bare window painting the same rows (bench/sidebar).
  ratioLine = `time ratio ${(sidebar / script).toFixed(2)} (painted sidebar over script started) (load average ${loadAverage()})`;
} finally {
  hub.child.kill("SIGTERM");
}

const assets = join(dist, "assets");
const js = readdirSync(assets).filter((f) => f.endsWith(".js"));
const gzipped = (f) => gzipSync(readFileSync(join(assets, f)), { level: 9 }).length;
// The start-up bundle is every script the entry page names (its module and any
// it preloads) and every chunk that module imports itself (the app, loaded
// once the first reads are asked); the rest loads on demand (the map's 3D
// library, and the chat's Markdown renderer once a screen past sign-in is
// painted).
const entry = readFileSync(join(dist, "index.html"), "utf8");
const named = js.filter((f) => entry.includes(`/assets/${f}`));
const entryText = named.map((f) => readFileSync(join(assets, f), "utf8")).join("\n");
const startup = js.filter((f) => named.includes(f) || entryText.includes(`./${f}`));
const later = js.filter((f) => !startup.includes(f));
const kib = (files) => (files.reduce((n, f) => n + gzipped(f), 0) / 1024).toFixed(1);
console.log(`start-up JavaScript: ${startup.length} file(s), ${kib(startup)} KiB gzipped (goal < 450 KiB)`);
console.log(`on demand: ${later.map((f) => `${f} ${kib([f])} KiB`).join(", ") || "nothing"} (the map and the chat's Markdown ask for one file each)`);
console.log(ratioLine);
