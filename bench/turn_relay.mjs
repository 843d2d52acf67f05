// Turn events through `send_turn` (the harness, messages to /dev/null) beside
// curl reading the same stream from the stand-in Hub: 64 KiB events and
// 20,000 small events, paired runs taking turns at going first, a warm-up
// pair discarded. Run through bench/turn_relay.
import { spawnSync } from "node:child_process";
import { mkdtempSync, openSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { curlTurn, loadAverage, mbps, median, startHub, turnFile, TOKEN } from "./turns_common.mjs";

const build = resolve(process.argv[2] || "build/test");
const pairs = Math.max(1, Number(process.argv[3] || 11));
const call = join(build, "pellora-call");

function harness(args, out = "ignore") {
  const start = process.hrtime.bigint();
  const r = spawnSync(call, args, { stdio: ["ignore", out, "pipe"], encoding: "utf8", maxBuffer: 1 << 30 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`pellora-call ${args[0]} failed: ${r.stderr} ${r.stdout || ""}`);
  return { seconds, stdout: r.stdout };
}

const TURN_ARGS = JSON.stringify({ sessionId: "bench", body: { text: "bench" }, onEvent: "__CHANNEL__:1" });

const dir = mkdtempSync(join(tmpdir(), "pellora-bench-relay-"));
const kinds = [
  { name: "64 KiB events", ...turnFile(dir, "big", 500, 64 * 1024) },
  { name: "small events", ...turnFile(dir, "small", 19998, 40) },
];
const hub = await startHub(build, kinds.map((k) => k.file));
try {
  harness(["save_settings", JSON.stringify({ hubUrl: hub.url, token: TOKEN })]);
  // Once with the messages kept: every event arrives, in order.
  for (const k of kinds) {
    const lines = harness(["send_turn", TURN_ARGS], "pipe").stdout.trimEnd().split("\n");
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
          const r = curlTurn(hub.url);
          k.bytes = r.bytes;
          if (round) k.curl.push(r.seconds);
        } else {
          const r = harness(["send_turn", TURN_ARGS], devnull);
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
  hub.stop();
  rmSync(dir, { recursive: true, force: true });
}
