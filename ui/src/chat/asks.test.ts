import { describe, expect, it } from "vitest";
import { announce, askButtons, askLine, askOf, askTitle, waitingItems, type PendingAsk } from "./asks";
import type { Message } from "./state";

const ask = (e: Record<string, unknown>) => askOf({ ok: false, error: { kind: "ask", message: "m", ...e } })!;

describe("permission cards", () => {
  const cases: { name: string; kind: string; args?: Record<string, unknown>; e: Record<string, unknown>; title: string; line: string; buttons: string[] }[] = [
    {
      name: "a secret-file ask of three files",
      kind: "cmd.run",
      e: { reason: "secrets", subject: "npm test", secrets: [".env", "key.pem", "id_rsa"], rule: "secrets: .env" },
      title: "npm test needs to read .env, key.pem and id_rsa",
      line: "It reads it on its own; the folder's sandbox keeps secret files out of a command until you say yes",
      buttons: ["Allow once", "Allow for this folder", "Don't allow"],
    },
    {
      name: "a secret-file ask without names, failed",
      kind: "cmd.run",
      e: { reason: "secrets", subject: "make", failed: true },
      title: "make needs to read the folder's secret files",
      line: "It failed: the folder's sandbox keeps secret files out of a command until you say yes",
      buttons: ["Allow once", "Don't allow"],
    },
    {
      name: "an organization skill version",
      kind: "skill.run",
      e: { for: "skill.version", handle: "deploy", version: "3", org: "Acme" },
      title: "Run scripts of your organization's skill /deploy v3?",
      line: "Published in Acme. It runs on this computer under your permission mode; a new version asks again.",
      buttons: ["Allow this version", "Not now"],
    },
    {
      name: "a sandboxed command with a rule",
      kind: "cmd.run",
      args: { command: "npm install" },
      e: { sandboxed: true, rule: "cmd: npm install" },
      title: "Run npm install",
      line: "In the sandbox: it writes only in the folder",
      buttons: ["Allow once", "Always allow cmd: npm install in this folder", "Don't allow"],
    },
    {
      name: "a file write without a rule",
      kind: "fs.write",
      args: { path: "a.txt" },
      e: {},
      title: "Write a.txt",
      line: "In this folder",
      buttons: ["Allow once", "Don't allow"],
    },
    {
      name: "the browser installation",
      kind: "browser.fetch",
      args: { url: "https://x" },
      e: { for: "browser.install" },
      title: "Install Pellora's browser",
      line: "Downloads into Pellora's own folder, not sandboxed; then: Open https://x",
      buttons: ["Allow once", "Don't allow"],
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      const a = ask(c.e);
      const call = { kind: c.kind, args: c.args ?? {} };
      expect(askTitle(call, a)).toBe(c.title);
      expect(askLine(call, a)).toBe(c.line);
      expect(askButtons(a).map((b) => b.text)).toEqual(c.buttons);
    });

  it("a result is not an ask", () => expect(askOf({ ok: false, error: { kind: "refused", message: "x" } })).toBeNull());
});

describe("attention", () => {
  const waitingReply: Message = { id: "a-1", serverId: "m9", role: "assistant", content: "", status: "done", tools: [], approval: { kind: "action", text: "## **Send** the mail?\nmore", fields: [] } };
  const pending: PendingAsk = { n: 4, chatId: "c", call: { kind: "fs.write", args: { path: "a" } }, ask: ask({}), resolve: () => {} };

  it("lists approvals and asks, and announces each key once, only without focus", () => {
    const items = waitingItems([waitingReply], [pending]);
    expect(items).toEqual([
      { key: "approval:m9", title: "Pellora needs your approval", body: "Send the mail?" },
      { key: "permission:4", title: "Pellora needs your permission", body: "Write a" },
    ]);
    const notified = new Set<string>();
    expect(announce(items.slice(0, 1), notified, true)).toEqual([]);
    expect(announce(items, notified, false).map((i) => i.key)).toEqual(["permission:4"]);
    expect(announce(items, notified, false)).toEqual([]);
  });
});
