// Shared by the turn benchmarks: scripted turns, the stand-in Hub, curl's
// reading of the same stream, medians and the machine's load.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";

export const TOKEN = "bench-token";

// A turn of `count` token events of `size` bytes of text each (some of it
// outside ASCII), between its turn_start and its message_done.
export function turnEvents(name, count, size) {
  const piece = "Pellora relays every turn event as it came. \u00e9\u4e2d ";
  const text = piece.repeat(Math.ceil(size / piece.length)).slice(0, size);
  const events = [{ type: "turn_start", turn_id: name }];
  for (let i = 0; i < count; i++) events.push({ type: "token", seq: i, text: size > 64 ? text : `tok ${i} ${text}` });
  events.push({ type: "message_done", message_id: `m-${name}`, content: "done" });
  return events;
}

// The same turn as a file for the stand-in Hub's --turn.
export function turnFile(dir, name, count, size) {
  const events = turnEvents(name, count, size);
  const file = join(dir, `${name}.json`);
  writeFileSync(file, JSON.stringify(events));
  return { file, events: events.length };
}

// A stand-in Hub answering every turn with the given scripted turns, in turn.
export async function startHub(build, turnFiles) {
  const args = ["--port", "0", "--token", TOKEN, ...turnFiles.flatMap((f) => ["--turn", f])];
  if (turnFiles.length) args.push("--repeat");
  // Its standard error is a line per request: not wanted beside the figures.
  const child = spawn(join(build, "pellora-test-hub"), args, { stdio: ["ignore", "pipe", "ignore"] });
  const first = await Promise.race([
    new Promise((res) => createInterface({ input: child.stdout }).once("line", res)),
    sleep(15000).then(() => ""),
  ]);
  const m = /^stand-in Hub on (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!m) throw new Error(`the stand-in Hub did not start: ${JSON.stringify(first)}`);
  return { url: m[1], stop: () => child.kill("SIGTERM") };
}

// curl reading one turn's stream to the end; answers seconds (from its
// start, spawn included), its own transfer time (from the request: resolve,
// connect and the stream) and bytes.
export async function curlTurn(url, session = "bench") {
  const start = process.hrtime.bigint();
  const r = await run("curl", ["-sSN", "--max-time", "120", "-X", "POST", "-H", `Authorization: Bearer ${TOKEN}`,
    "-H", "Content-Type: application/json", "-H", "Accept: text/event-stream", "--data", '{"text":"bench"}',
    "-o", "/dev/null", "-w", "%{size_download} %{time_total}", `${url}/sessions/${session}/turns`]);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`curl failed: ${r.stderr}`);
  const [bytes, transfer] = r.stdout.trim().split(" ").map(Number);
  return { seconds, transfer, bytes };
}

// A program run to its end without blocking this process (the replay server
// answers from it); `out` "pipe" keeps its standard output, or a descriptor.
export function run(program, args, out = "pipe") {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", out, "pipe"] });
    const stdout = [];
    const stderr = [];
    child.stdout?.on("data", (b) => stdout.push(b));
    child.stderr.on("data", (b) => stderr.push(b));
    child.on("error", reject);
    child.on("close", (status, signal) => resolve({ status: status ?? signal, stdout: Buffer.concat(stdout).toString(), stderr: Buffer.concat(stderr).toString() }));
  });
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

export const mbps = (bytes, seconds) => (bytes / seconds / 1e6).toFixed(1);
