// Start-up benchmark: pellora against a bare GTK + WebKitGTK window.
// Reports the median time from process start to "page: script started" and
// the median PSS of the whole process tree 5 s after start, and the ratios.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const [build, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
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

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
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
  const pss = pssKiB(tree(child.pid));
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(10000)]);
  child.kill("SIGKILL");
  rmSync(root, { recursive: true, force: true });
  await sleep(300);
  return { ms, pss };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(name, binary, logFor) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(binary, logFor));
  const times = results.map((r) => r.ms).filter((x) => x !== null);
  if (times.length !== results.length) throw new Error(`${name}: the mark did not appear in every run`);
  const out = { name, ms: median(times), pssMiB: median(results.map((r) => r.pss)) / 1024 };
  console.log(`${name.padEnd(8)} start to script started: ${out.ms.toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(", ")}), tree PSS at 5 s: ${out.pssMiB.toFixed(1)} MiB`);
  return out;
}

const app = await measure("pellora", join(build, "pellora"), (root) => join(root, "state", "Pellora", "launch.log"));
const bare = await measure("bare", join(build, "pellora-bench-bare"), (root) => join(root, "bare.log"));
console.log(`time ratio ${(app.ms / bare.ms).toFixed(2)} (goal <= 1.25), memory ratio ${(app.pssMiB / bare.pssMiB).toFixed(2)} (goal <= 1.2)`);
