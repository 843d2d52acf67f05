// A replay server for the turn benchmarks, in front of the stand-in Hub: a
// posted turn is answered with the bytes the Hub wrote for it, captured once
// beforehand, written at once (or one event every `pauseMs`, each write's time
// kept); every other request goes through to the Hub. The stand-in Hub paces
// small events at about 10 MB/s, slower than what it feeds; this writes a
// turn as fast as the socket takes it. It also serves the bare page the turn
// benchmark compares the chat with (`/bare.html`, same origin as the turns).
import { readFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { join } from "node:path";
import { TOKEN } from "./turns_common.mjs";

const here = new URL(".", import.meta.url).pathname;
const BARE = readFileSync(join(here, "bare", "stream.html"));

// The wall clock with a fraction, the same one a page reads as
// `performance.timeOrigin + performance.now()`.
export const wallMs = () => performance.timeOrigin + performance.now();

// The Hub's bytes for one scripted turn, and where each of its events ends.
export async function capture(hubUrl, events) {
  let r = await fetch(`${hubUrl}/e2e/turn`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ events }) });
  if (!r.ok) throw new Error(`scripting the stand-in Hub: ${r.status}`);
  r = await fetch(`${hubUrl}/sessions/capture/turns`, {
    method: "POST",
    headers: { Authorization: `Bearer ${TOKEN}`, "Content-Type": "application/json", Accept: "text/event-stream" },
    body: '{"text":"capture"}',
  });
  if (!r.ok) throw new Error(`capturing a turn: ${r.status}`);
  const bytes = Buffer.from(await r.arrayBuffer());
  const ends = [];
  for (let at = bytes.indexOf("\n\n"); at >= 0; at = bytes.indexOf("\n\n", at + 2)) ends.push(at + 2);
  if (ends.length !== events.length) throw new Error(`captured ${ends.length} events of ${events.length}`);
  return { bytes, ends };
}

export async function startReplay(hubUrl) {
  const hub = new URL(hubUrl);
  let queue = [];
  let repeat = false;
  let sent = [];
  const server = createServer((req, res) => {
    const path = req.url.split("?")[0];
    if (process.env.BENCH_REPLAY_LOG) console.error(`replay: ${req.method} ${req.url} (${queue.length} turns waiting)`);
    if (req.method === "GET" && path === "/bare.html") {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
      res.end(BARE);
      return;
    }
    if (req.method === "POST" && /^\/sessions\/[^/]+\/turns$/.test(path) && queue.length) {
      const turn = queue.shift();
      if (repeat) queue.push(turn);
      req.resume();
      req.socket.setNoDelay(true);
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      if (!turn.pauseMs) {
        res.end(turn.bytes);
        return;
      }
      // Paced: each event on its own schedule from the first, not from the
      // last write, so a late timer does not push the rest back.
      const times = [];
      sent.push(times);
      const start = performance.now();
      let i = 0;
      const next = () => {
        while (i < turn.ends.length && performance.now() - start >= i * turn.pauseMs) {
          res.write(turn.bytes.subarray(i ? turn.ends[i - 1] : 0, turn.ends[i]));
          times.push(wallMs());
          i++;
        }
        if (i === turn.ends.length) res.end();
        else setTimeout(next, Math.max(0, start + i * turn.pauseMs - performance.now()));
      };
      next();
      return;
    }
    const out = request({ host: hub.hostname, port: hub.port, method: req.method, path: req.url, headers: req.headers }, (hr) => {
      res.writeHead(hr.statusCode, hr.headers);
      hr.pipe(res);
    });
    out.on("error", () => res.destroy());
    req.pipe(out);
  });
  await new Promise((res) => server.listen(0, "127.0.0.1", res));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    // The turns the next posts are answered with, in order (over and over with `again`).
    play(turns, again = false) {
      queue = [...turns];
      repeat = again;
    },
    // The write times of each paced turn answered so far (wall clock, ms).
    takeSent() {
      const out = sent;
      sent = [];
      return out;
    },
    stop: () => {
      server.closeAllConnections();
      return new Promise((res) => server.close(res));
    },
  };
}
