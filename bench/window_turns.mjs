// Turn events through the real window: the page calls `send_turn` and counts
// the channel's messages, beside curl reading the same turn, both from the
// replay server (bench/replay.mjs: the stand-in Hub's bytes, written at once),
// for 64 KiB events and 20,000 small events. Both clocks run from the
// request: the page's from its call to the answer, curl's own transfer time.
// The memory line: what the program and its web process (where the page's
// messages become script values) grew by over the counted rounds, read after
// the last one and again after a pause long enough for the program to drop
// its idle script context and batch buffers. Run through bench/window_turns.
import { resolve } from "node:path";
import { capture, startReplay } from "./replay.mjs";
import { curlTurn, loadAverage, mbps, median, startHub, turnEvents, TOKEN } from "./turns_common.mjs";
import { INVOKE, TURNS, memory, openWindow, webProcess } from "./window_common.mjs";
import { setTimeout as sleep } from "node:timers/promises";

const build = resolve(process.argv[2] || "build/test");
const pairs = Math.max(1, Number(process.argv[3] || 7));
const hub = await startHub(build, []);
const replay = await startReplay(hub.url);
const kinds = [
  { name: "64 KiB events", events: 502, turn: await capture(hub.url, turnEvents("big", 500, 64 * 1024)), curl: [], page: [], bytes: 0 },
  { name: "small events", events: 20000, turn: await capture(hub.url, turnEvents("small", 19998, 40)), curl: [], page: [], bytes: 0 },
];
replay.play(kinds.map((k) => k.turn), true);
const w = await openWindow(build);
try {
  const saved = await w.d.execAsync(INVOKE, "save_settings", { hubUrl: replay.url, token: TOKEN });
  if (!saved.ok) throw new Error(`save_settings: ${JSON.stringify(saved)}`);
  const web = webProcess(w.pid);
  if (!web) throw new Error("the window's web process was not found");
  let before = 0, webBefore = 0;
  for (let round = 0; round <= pairs; round++) {
    // After the first round (a warm-up), so the program's own start-up is not counted.
    if (round === 1) {
      before = memory(w.pid).anon;
      webBefore = memory(web).anon;
    }
    const sides = round % 2 ? ["page", "curl"] : ["curl", "page"];
    for (const side of sides)
      for (const k of kinds) {
        if (side === "curl") {
          const r = await curlTurn(replay.url);
          k.bytes = r.bytes;
          if (round) k.curl.push(r.transfer);
        } else {
          const r = await w.d.execAsync(TURNS, 1, k.events);
          if (r.error || !r.inOrder || r.seen !== k.events) throw new Error(`${k.name}: ${JSON.stringify(r)}`);
          if (round) k.page.push(r.ms / 1000);
        }
      }
  }
  const mib = (kib) => `${kib >= 0 ? "+" : ""}${(kib / 1024).toFixed(1)} MiB`;
  const grown = memory(w.pid).anon - before, webGrown = memory(web).anon - webBefore;
  await sleep(12000);
  const idle = memory(w.pid).anon - before, webIdle = memory(web).anon - webBefore;
  console.log(`memory: anonymous growth over ${pairs} rounds of both turns (${(kinds[0].bytes * pairs / 1e6).toFixed(0)} MB of 64 KiB events): the program ${mib(grown)}, its web process ${mib(webGrown)}; after 12 s idle ${mib(idle)} and ${mib(webIdle)}`);
  const ratios = [];
  for (const k of kinds) {
    const c = median(k.curl), p = median(k.page);
    console.log(`${k.name}: ${k.events} events, ${(k.bytes / 1e6).toFixed(1)} MB, all in order; curl ${mbps(k.bytes, c)} MB/s (${(c * 1000).toFixed(0)} ms), the window ${mbps(k.bytes, p)} MB/s (${(p * 1000).toFixed(0)} ms), medians of ${pairs}`);
    ratios.push(`${k.name} ${(c / p).toFixed(2)}`);
  }
  console.log(`window / curl bytes per second: ${ratios.join(", ")} (load average ${loadAverage()})`);
} finally {
  await w.close();
  await replay.stop();
  hub.stop();
}
