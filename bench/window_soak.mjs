// Memory of the `pellora` process over many turns in the real window: the
// page calls `send_turn` against the stand-in Hub's echo turns (3 events
// each), 1,000 turns of warm-up, then the PSS and private memory after every
// 1,000 more, and once more after a pause. Run through bench/window_soak.
import { resolve } from "node:path";
import { loadAverage, startHub, TOKEN } from "./turns_common.mjs";
import { INVOKE, TURNS, memory, openWindow } from "./window_common.mjs";

const build = resolve(process.argv[2] || "build/test");
const rounds = Math.max(1, Number(process.argv[3] || 5));
const hub = await startHub(build, []);
const w = await openWindow(build);
try {
  const saved = await w.d.execAsync(INVOKE, "save_settings", { hubUrl: hub.url, token: TOKEN });
  if (!saved.ok) throw new Error(`save_settings: ${JSON.stringify(saved)}`);
  const batch = async () => {
    const r = await w.d.execAsync(TURNS, 1000, 3);
    if (r.error || !r.inOrder || r.seen !== 3000) throw new Error(JSON.stringify(r));
    return r.ms;
  };
  await batch();
  const start = memory(w.pid);
  const show = (m) => `PSS ${m.pss} KiB, private ${m.uss} KiB, anonymous ${m.anon} KiB`;
  console.log(`after 1000 turns of warm-up: ${show(start)}`);
  let last = start;
  for (let i = 1; i <= rounds; i++) {
    const ms = await batch();
    last = memory(w.pid);
    console.log(`+${i * 1000} turns: ${show(last)} (${(ms / 1000).toFixed(2)} ms a turn)`);
  }
  // WebKit's own script context in this process (where call texts and their
  // answers live as script values) is let go after 10 s without use: what it
  // still held shows in the figure after a pause.
  await new Promise((r) => setTimeout(r, 12000));
  const idle = memory(w.pid);
  console.log(`after 12 s without turns: ${show(idle)}`);
  const per = (k) => ((last[k] - start[k]) / rounds).toFixed(1);
  const rest = (k) => ((idle[k] - start[k]) / rounds).toFixed(1);
  const growth = (f) => `PSS ${f("pss")} KiB, private ${f("uss")} KiB, anonymous ${f("anon")} KiB`;
  console.log(`growth per 1,000 turns after the warm-up: ${growth(per)}; after the pause ${growth(rest)} (load average ${loadAverage()})`);
} finally {
  await w.close();
  hub.stop();
}
