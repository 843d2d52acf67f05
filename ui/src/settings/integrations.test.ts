import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Connection } from "../backend/types";
import { categories, emptyText, filterActions, page, shownApps, tokenError, tokenSavable } from "./integrations/catalog";
import { AccountState, needOrg, type AccountDeps } from "./vantorel/account";

const cat = [
  { slug: "zoom", name: "Zoom", category: "Meetings" },
  { slug: "gmail", name: "Gmail", category: "Mail" },
  { slug: "asana", name: "Asana", category: "" },
  { slug: "slack", name: "Slack", category: "Chat", connected: true },
  { slug: "outlook_mail", name: "Outlook Mail", category: "Mail" },
];
const conns: Connection[] = [{ uuid: "u", name: "", application: "Gmail", type: "", createdBy: "" }];
const names = (l: { name: string }[]) => l.map((a) => a.name);

describe("the catalog's order", () => {
  const base = { query: "", search: null, tab: "all" as const, category: "" };
  it("connected first, then by name", () => {
    expect(names(shownApps(cat, conns, base))).toEqual(["Gmail", "Slack", "Asana", "Outlook Mail", "Zoom"]);
  });
  it("a search lists the answer's apps first, then names containing the query", () => {
    const list = shownApps(cat, conns, { ...base, query: " mail ", search: [{ slug: "zoom", matches: ["send email"] }, { slug: "nope" }] });
    expect(names(list)).toEqual(["Zoom", "Gmail", "Outlook Mail"]);
    expect(list[0].matches).toEqual(["send email"]);
  });
  it("tab and category filter", () => {
    expect(names(shownApps(cat, conns, { ...base, tab: "connected" }))).toEqual(["Gmail", "Slack"]);
    expect(names(shownApps(cat, conns, { ...base, category: "Other" }))).toEqual(["Asana"]);
    expect(categories(cat)).toEqual([["Chat", 1], ["Mail", 2], ["Meetings", 1], ["Other", 1]]);
  });
  it("pages of 24", () => {
    const many = Array.from({ length: 50 }, (_, i) => i);
    expect(page(many, 0)).toMatchObject({ pages: 3, index: 0 });
    expect(page(many, 2).items).toEqual([48, 49]);
    expect(page(many, 9).index).toBe(2);
    expect(page([], 0)).toEqual({ items: [], pages: 1, index: 0 });
  });
  it.each([
    ["x", "", "all", "No app matches “x”."],
    ["x", "Mail", "all", "No app matches “x” in Mail."],
    ["", "Mail", "connected", "No connected app in Mail."],
    ["", "", "connected", "You haven't connected any app in this organization yet."],
  ] as const)("empty %s %s %s", (q, c, t, text) => expect(emptyText(q, c, t)).toBe(text));
});

describe("the action token", () => {
  it.each([
    ["1234567", false],
    ["   1234567   ", false],
    ["12345678", true],
  ])("%j savable: %s", (t, yes) => expect(tokenSavable(t, false)).toBe(yes));
  it("texts", () => {
    expect(tokenSavable("12345678", true)).toBe(false);
    expect(tokenError("400: invalid_token")).toBe("Vantorel Tessel didn't accept this token. Copy it again from Tessel.");
    expect(filterActions([{ name: "Send", description: "an EMAIL" }, { name: "List" }], " email")).toEqual([
      { name: "Send", description: "an EMAIL" },
    ]);
  });
});

describe("the platform account", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function deps(answers: object[]) {
    const calls: string[] = [];
    const d: AccountDeps = {
      account: async () => {
        calls.push("account");
        return (answers.length > 1 ? answers.shift() : answers[0]) as never;
      },
      orgs: async () => (calls.push("orgs"), [{ uuid: "o1", name: "Acme" }]),
      link: async () => (calls.push("link"), { user_code: "AB-12", verification_uri: "https://v/login" }),
      setOrg: async (uuid) => (calls.push(`org ${uuid}`), { uuid, name: "Acme" }),
      unlink: async () => calls.push("unlink"),
      openLogin: async (u) => calls.push(`login ${u}`),
      openTessel: async (p) => calls.push(`tessel ${p}`),
    };
    return { d, calls };
  }

  it("polls a pending account every 3 s, opens the window once linked, then reads the organizations", async () => {
    const { d, calls } = deps([{ state: "pending", user_code: "X" }, { state: "pending" }, { state: "linked", email: "a@b", org: null }]);
    const s = new AccountState(d);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.view.account?.state).toBe("pending");
    await vi.advanceTimersByTimeAsync(2_999);
    expect(calls).toEqual(["account"]);
    await vi.advanceTimersByTimeAsync(3_001);
    expect(calls).toEqual(["account", "account", "account", "tessel /", "orgs"]);
    expect(s.view.orgs).toEqual([{ uuid: "o1", name: "Acme" }]);
    expect(needOrg(s.view)).toEqual({ text: "Choose an organization first.", known: true });
    await s.chooseOrg("o1");
    expect(needOrg(s.view)).toEqual({ org: { uuid: "o1", name: "Acme" } });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.filter((c) => c === "account").length).toBe(3);
  });

  it("connect links and opens the login page; disconnect forgets the organizations", async () => {
    const { d, calls } = deps([{ state: "unlinked" }]);
    const s = new AccountState(d);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    await s.connect();
    expect(s.view.account).toEqual({ state: "pending", user_code: "AB-12", verification_uri: "https://v/login" });
    expect(calls).toContain("login https://v/login");
    await s.disconnect();
    expect(s.view).toMatchObject({ account: { state: "unlinked" }, orgs: null, busy: false });
    s.close();
  });

  it("a failure lands in the error", async () => {
    const { d } = deps([{ state: "unlinked" }]);
    const s = new AccountState({ ...d, link: async () => Promise.reject(new Error("link_failed")) });
    await s.connect();
    expect(s.view).toMatchObject({ error: "link_failed", busy: false });
    expect(needOrg({ account: null, orgs: null, error: null, busy: false })).toEqual({ text: "Checking…", known: false });
  });
});
