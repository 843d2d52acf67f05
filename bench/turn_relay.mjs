// Turn events through `send_turn` (the harness, messages to /dev/null) beside
// curl reading the same stream, both from the replay server (bench/replay.mjs:
// the stand-in Hub's bytes for the turn, written at once): 64 KiB events and
// 20,000 small events, paired runs taking turns at going first, a warm-up
// pair discarded. Both clocks run from process start. Run through
// bench/turn_relay.
import { openSync } from "node:fs";
import { join, resolve } from "node:path";
import { capture, startReplay } from "./replay.mjs";
import { curlTurn, loadAverage, mbps, median, run, startHub, turnEvents, TOKEN } from "./turns_common.mjs";

const build = resolve(process.argv[2] || "build/test");
const pairs = Math.max(1, Number(process.argv[3] || 11));
const call = join(build, "pellora-call");

async function harness(args, out = "ignore") {
  const start = process.hrtime.bigint();
  const r = await run(call, args, out);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`pellora-call ${args[0]} failed (${r.status}): ${r.stderr} ${(r.stdout || "").split("\n").filter((l) => !l.includes('"token"')).slice(0, 6).join("\n")}`);
  return { seconds, stdout: r.stdout };
}

const TURN_ARGS = JSON.stringify({ sessionId: "bench", body: { text: "bench" }, onEvent: "__CHANNEL__:1" });

const hub = await startHub(build, []);
const replay = await startReplay(hub.url);
try {
  const kinds = [
    { name: "64 KiB events", events: 502, turn: await capture(hub.url, turnEvents("big", 500, 64 * 1024)) },
    { name: "small events", events: 20000, turn: await capture(hub.url, turnEvents("small", 19998, 40)) },
  ];
  // Each side reads both kinds in this order, over and over.
  replay.play(kinds.map((k) => k.turn), true);
  await harness(["save_settings", JSON.stringify({ hubUrl: replay.url, token: TOKEN })]);
  // Once with the messages kept: every event arrives, in order.
  for (const k of kinds) {
    const lines = (await harness(["send_turn", TURN_ARGS], "pipe")).stdout.trimEnd().split("\n");
    if (lines.length !== k.events + 1) throw new Error(`${k.name}: ${lines.length - 1} messages, ${k.events} sent`);
  }
  const devnull = openSync("/dev/null", "w");
  for (const k of kinds) Object.assign(k, { curl: [], pellora: [], bytes: 0 });
  for (let round = 0; round <= pairs; round++) {
    // The Hub answers its scripted turns in order: each side reads both kinds.
    const sides = round % 2 ? ["pellora", "curl"] : ["curl", "pellora"];
    for (const side of sides)
      for (const k of kinds) {
        if (side === "curl") {
          const r = await curlTurn(replay.url);
          k.bytes = r.bytes;
          if (round) k.curl.push(r.seconds);
        } else {
          const r = await harness(["send_turn", TURN_ARGS], process.env.BENCH_DEBUG ? "pipe" : devnull);
          if (round) k.pellora.push(r.seconds);
        }
      }
  }
  const ratios = [];
  for (const k of kinds) {
    const c = median(k.curl), p = median(k.pellora);
    console.log(`${k.name}: ${k.events} events, ${(k.bytes / 1e6).toFixed(1)} MB; curl ${mbps(k.bytes, c)} MB/s (${(c * 1000).toFixed(0)} ms), pellora ${mbps(k.bytes, p)} MB/s (${(p * 1000).toFixed(0)} ms), medians of ${pairs}`);
    ratios.push(`${k.name} ${(c / p).toFixed(2)}`);
  }
  console.log(`pellora / curl bytes per second: ${ratios.join(", ")} (load average ${loadAverage()})`);
} finally {
  await replay.stop();
  hub.stop();
}
