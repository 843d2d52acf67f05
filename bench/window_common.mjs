// The real window for the window benchmarks: private folders, WebKitWebDriver
// driving `pellora`, the bridge ready, and the program's own process found.
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, startDriver } from "../tests/e2e/webdriver.mjs";

export async function openWindow(build) {
  const root = mkdtempSync(join(tmpdir(), "pellora-bench-window-"));
  const env = { ...process.env };
  for (const [name, leaf] of [["XDG_STATE_HOME", "state"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_CONFIG_HOME", "config"]]) {
    env[name] = join(root, leaf);
    mkdirSync(env[name], { recursive: true });
  }
  const binary = join(build, "pellora");
  const port = 5444 + (process.pid % 1000);
  const driverProcess = startDriver(port, env);
  const d = new Driver(port);
  await d.waitReady();
  // PELLORA_BENCH_LAUNCH: a wrapper that starts the program (a profiler's, say).
  await d.start(process.env.PELLORA_BENCH_LAUNCH || binary);
  await d.until("the bridge", async () => d.exec("return !!(window.__PELLORA__ && window.__PELLORA__.invoke)"), 30000);
  const pid = readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((p) => {
    try {
      return readlinkSync(`/proc/${p}/exe`) === binary;
    } catch {
      return false;
    }
  });
  if (!pid) throw new Error("the pellora process was not found");
  const close = async () => {
    await d.quit();
    driverProcess.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  };
  return { d, pid: Number(pid), close };
}

export const INVOKE = `
  const [cmd, args, done] = arguments;
  window.__PELLORA__.invoke(cmd, args).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error }));`;

// One or more turns sent one after another from the page; answers the time
// from the first call to the last answer (ms), the messages seen in all, and
// whether every turn saw its events complete and in order before its answer.
export const TURNS = `
  const [count, expected, done] = arguments;
  const start = performance.now();
  let seen = 0, inOrder = true;
  const one = () => new Promise((resolve, reject) => {
    let n = 0, last = -1;
    const ch = window.__PELLORA__.channel((m) => {
      n++;
      if (m.type === "token" && typeof m.seq === "number") {
        if (m.seq !== last + 1) inOrder = false;
        last = m.seq;
      }
    });
    window.__PELLORA__.invoke("send_turn", { sessionId: "bench", body: { text: "bench" }, onEvent: ch }).then(() => {
      if (expected && n !== expected) inOrder = false;
      seen += n;
      ch.close();
      resolve();
    }, reject);
  });
  (async () => {
    for (let i = 0; i < count; i++) await one();
    done({ ms: performance.now() - start, seen, inOrder });
  })().catch((e) => done({ error: String(e) }));`;

// The process's proportional, private and anonymous memory (KiB), from
// smaps_rollup. The first two count pages of shared libraries, and so move
// when other processes map the same libraries or stop mapping them (another
// WebKit program starting or ending elsewhere on the machine moves them by
// megabytes); anonymous memory is the process's own heap alone.
export function memory(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(text)?.[1] || 0);
  return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty"), anon: field("Anonymous") };
}

// The web process the program started for its window (WebKit runs the page in
// a child process of its own): its process id, or null when none is found.
export function webProcess(pid) {
  for (const p of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, "utf8").replace(/^.*\) /s, "").split(" ");
      if (Number(stat[1]) === pid && readFileSync(`/proc/${p}/comm`, "utf8").trim() === "WebKitWebProces") return Number(p);
    } catch {
      // Gone while we looked.
    }
  }
  return null;
}
