// Start-up benchmark: pellora against a bare GTK + WebKitGTK window, started
// in turns (pairs, the first pair a warm-up that pays the session's one-time
// D-Bus activations and is not counted). Reports the median time from process
// start to "page: script started", the median PSS and private memory (USS) of
// the whole process tree 5 s after start, and the ratios last with the load.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const [build, runsText] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText || 11));
const MARK = "ms page: script started\n";

function children() {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(name), Number(fields[1]));
    } catch {}
  }
  return parent;
}

function tree(root) {
  const parent = children();
  const out = [root];
  for (let i = 0; i < out.length; i++)
    for (const [pid, ppid] of parent) if (ppid === out[i]) out.push(pid);
  return out;
}

// PSS and private memory (KiB) summed over the processes. PSS moves with
// whatever else maps the same libraries; the private part does not.
function memoryKiB(pids) {
  let pss = 0, uss = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] || 0);
      pss += field("Pss");
      uss += field("Private_Clean") + field("Private_Dirty");
    } catch {}
  }
  return { pss, uss };
}

async function once(binary, logFor) {
  const root = mkdtempSync(join(tmpdir(), "pellora-bench-"));
  const env = { ...process.env };
  for (const leaf of ["state", "data", "cache", "config"]) mkdirSync(join(root, leaf));
  Object.assign(env, {
    XDG_STATE_HOME: join(root, "state"), XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"), XDG_CONFIG_HOME: join(root, "config"),
    BARE_LOG: join(root, "bare.log"),
  });
  delete env.WEBKIT_INSPECTOR_SERVER;
  const log = logFor(root);
  const start = performance.now();
  const child = spawn(binary, [], { env, stdio: "ignore" });
  const exited = new Promise((res) => child.on("exit", res));
  let ms = null;
  while (performance.now() - start < 30000) {
    if (existsSync(log) && readFileSync(log, "utf8").includes(MARK)) {
      ms = performance.now() - start;
      break;
    }
    await sleep(2);
  }
  await sleep(Math.max(0, 5000 - (performance.now() - start)));
  const mem = memoryKiB(tree(child.pid));
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(10000)]);
  child.kill("SIGKILL");
  rmSync(root, { recursive: true, force: true });
  await sleep(300);
  return { ms, ...mem };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const sides = [
  { name: "pellora", binary: join(build, "pellora"), logFor: (root) => join(root, "state", "Pellora", "launch.log"), results: [] },
  { name: "bare", binary: join(build, "pellora-bench-bare"), logFor: (root) => join(root, "bare.log"), results: [] },
];
// Pairs in turns, each side going first in every other pair; pair 0 is the warm-up.
for (let pair = 0; pair <= runs; pair++) {
  const order = pair % 2 ? [sides[1], sides[0]] : [sides[0], sides[1]];
  for (const side of order) {
    const r = await once(side.binary, side.logFor);
    if (pair) side.results.push(r);
  }
}
const summary = sides.map((side) => {
  const times = side.results.map((r) => r.ms).filter((x) => x !== null);
  if (times.length !== side.results.length) throw new Error(`${side.name}: the mark did not appear in every run`);
  const out = {
    ms: median(times),
    pssMiB: median(side.results.map((r) => r.pss)) / 1024,
    ussMiB: median(side.results.map((r) => r.uss)) / 1024,
  };
  console.log(`${side.name.padEnd(8)} start to script started: ${out.ms.toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(", ")}), tree at 5 s: PSS ${out.pssMiB.toFixed(1)} MiB, private ${out.ussMiB.toFixed(1)} MiB`);
  return out;
});
const [app, bare] = summary;
const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`${runs} pairs after a warm-up pair: time ratio ${(app.ms / bare.ms).toFixed(2)} (goal <= 1.15), PSS ratio ${(app.pssMiB / bare.pssMiB).toFixed(2)} (goal <= 1.2), private ratio ${(app.ussMiB / bare.ussMiB).toFixed(2)} (load average ${load})`);
