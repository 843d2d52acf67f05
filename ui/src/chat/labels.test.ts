import { describe, expect, it } from "vitest";
import { callLabel, callSummary } from "./labels";

describe("labels", () => {
  const cases: [string, Record<string, unknown>, string][] = [
    ["fs.list", {}, "List the folder"],
    ["fs.read", { path: "a.ts", start_line: 40 }, "Read a.ts from line 40"],
    ["fs.read", { path: "a.ts", start_line: 1 }, "Read a.ts"],
    ["fs.search", { pattern: "TODO", path: "src", glob: "*.ts" }, "Search “TODO” in src (*.ts)"],
    ["fs.save", { path: "x.pdf", url: "https://x" }, "Download x.pdf"],
    ["fs.save", { path: "x.pdf" }, "Save x.pdf"],
    ["skill.run", { handle: "deploy", script: "go.sh", args: ["a", "b"] }, "Run /deploy go.sh a b"],
    ["git.diff", { path: "a", staged: true }, "Git diff of a (staged)"],
    ["git.push", { remote: "origin" }, "Git push to origin"],
    ["workspace.export", { include_git: true }, "Export the folder as a .zip (with git history)"],
    ["browser.screenshot", { url: "https://a", full_page: true }, "Screenshot https://a (desktop, full page)"],
    ["workspace.switch", { mode: "new", name: "site", bring_files: true }, "Move the chat to a new folder site (with its files)"],
    ["workspace.switch", { mode: "open", name: "site" }, "Move the chat to site"],
    ["cmd.run", { command: 5 }, "Run "],
    ["git.blame", {}, "git.blame"],
  ];
  for (const [kind, args, label] of cases) it(`${kind} ${JSON.stringify(args)}`, () => expect(callLabel(kind, args)).toBe(label));
});

describe("summaries", () => {
  const cases: [string, unknown, string | undefined][] = [
    ["fs.list", { entries: [1], truncated: true }, "1 entry+"],
    ["fs.list", { entries: [1, 2] }, "2 entries"],
    ["fs.read", { start_line: 10, lines: 5, total_lines: 99 }, "lines 10–14 of 99"],
    ["fs.read", { lines: 0 }, "empty"],
    ["fs.search", { matches: [1, 2, 3] }, "3 matches"],
    ["git.status", { clean: false, entries: [1] }, "1 change"],
    ["git.diff", { diff: "a\nb\n", truncated: true }, "2 lines+"],
    ["fs.write", { created: true, lines: 1 }, "created, 1 line"],
    ["fs.delete", { deleted: "folder", files: 3 }, "folder, 3 files"],
    ["fs.save", { bytes: 300 }, "1 KB"],
    ["fs.save", { bytes: 3 * 1024 * 1024, source: "link" }, "3.0 MB, from the app's link"],
    ["browser.fetch", { status: 200, text: "abc", libraries: ["a", "b", "c", "d", "e"] }, "HTTP 200, 3 characters, a, b, c, d"],
    ["browser.screenshot", { images: [1], overflow_x: 40 }, "1 image · 40px too wide"],
    ["cmd.run", { exit_code: 0, duration_s: 1.5, truncated: true, preview: [{ url: "http://localhost:5173/" }] }, "exit 0 · 1.5s · output cut · preview"],
    ["cmd.run", { timed_out: true, duration_s: 30, truncated: true }, "timed out · 30s"],
    ["cmd.run", { preview: [{ url: "http://example.com:80" }] }, "exit ?"],
    ["cmd.check", { ran: false, reason: "off" }, "checks off"],
    ["cmd.check", { ran: true, exit_code: 0, duration_s: 2 }, "passed · 2s"],
    ["cmd.check", { ran: true, exit_code: 2 }, "failed · exit 2"],
    ["cmd.start", { id: "b1", running: true }, "b1 running"],
    ["cmd.stop", { stopped: false }, "had already ended"],
    ["git.commit", { commit: "abc", branch: "main", files: 1 }, "abc on main, 1 file"],
    ["git.push", { up_to_date: true, branch: "main", remote: "origin" }, "main already on origin"],
    ["workspace.export", { name: "a.zip", files: 2, size: 2048, left_out: { secrets: [".env"] } }, "a.zip, 2 files, 2 KB, 1 secret left out"],
    ["env.set", { keys: ["A", "B"] }, "2 variables"],
    ["workspace.switch", { created: true, label: "site", copied: 2 }, "site, 2 files copied"],
    ["workspace.switch", { label: "site" }, "opened site"],
    ["git.blame", {}, undefined],
  ];
  for (const [kind, value, text] of cases) it(`${kind} ${JSON.stringify(value)}`, () => expect(callSummary(kind, value)).toBe(text));
});
