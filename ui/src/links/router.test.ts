import { describe, expect, it } from "vitest";
import { follow, followCard, lastPageNamed, route, type LinkOps } from "./router";

describe("the link router", () => {
  it.each([
    ["https://tessel.vantorel.com/org/a?x=1#top", { kind: "tessel", path: "/org/a?x=1#top" }],
    ["http://tessel.vantorel.com/org", { kind: "browser", href: "http://tessel.vantorel.com/org" }],
    ["https://tessel.vantorel.com.evil.example/", { kind: "browser", href: "https://tessel.vantorel.com.evil.example/" }],
    ["  #section ", { kind: "nothing" }],
    ["", { kind: "nothing" }],
    ["site/index.html#intro", { kind: "page", href: "site/index.html#intro" }],
    ["REPORT.HTM?x=.md", { kind: "page", href: "REPORT.HTM?x=.md" }],
    ["file:///tmp/a.html", { kind: "page", href: "file:///tmp/a.html" }],
    ["FILE:notes.txt", { kind: "local", href: "FILE:notes.txt" }],
    ["docs/notes.md", { kind: "local", href: "docs/notes.md" }],
    ["notes.txt#x.html", { kind: "local", href: "notes.txt#x.html" }],
    ["mailto:a@b.c", { kind: "contact", href: "mailto:a@b.c" }],
    ["XMPP:me@chat.example", { kind: "contact", href: "XMPP:me@chat.example" }],
    ["irc://irc.example/chan", { kind: "contact", href: "irc://irc.example/chan" }],
    ["https://example.com/a.html", { kind: "browser", href: "https://example.com/a.html" }],
    ["c:relative", { kind: "browser", href: "c:relative" }],
  ])("%s", (href, want) => expect(route(href)).toEqual(want));

  const ops = (log: string[], fail?: string): LinkOps => {
    const rec = (what: string) => async (...a: unknown[]) => {
      if (fail === what) throw { message: "no app" };
      log.push(`${what} ${a.join(" ")}`);
    };
    return {
      openTessel: rec("tessel"),
      openUrl: rec("url"),
      openContactLink: rec("contact"),
      openWorkspaceLink: rec("link"),
      showPage: (w, h) => void log.push(`page ${w} ${h}`),
    };
  };
  const text = (e: unknown) => (e as { message: string }).message;
  it.each([
    ["site/a.html", "ws1", null, ["page ws1 site/a.html"]],
    ["notes.txt", "ws1", null, ["link ws1 notes.txt"]],
    ["notes.txt", null, "Couldn't open notes.txt: open the chat's folder first.", []],
    ["site/a.html", null, "Couldn't open site/a.html: open the chat's folder first.", []],
    ["mailto:a@b.c", null, null, ["contact mailto:a@b.c"]],
    ["https://x.example", null, null, ["url https://x.example"]],
    ["https://tessel.vantorel.com/a", null, null, ["tessel /a"]],
    ["#top", null, null, []],
  ])("follows %s in %s", async (href, folder, error, log) => {
    const seen: string[] = [];
    expect(await follow(ops(seen), href, folder, text)).toBe(error);
    expect(seen).toEqual(log);
  });
  it("a refusal that names the link says it once", async () => {
    const refusing: LinkOps = { ...ops([]), openWorkspaceLink: async () => Promise.reject({ message: "../outside.txt: outside the folder ('..' is not allowed)" }) };
    expect(await follow(refusing, "../outside.txt", "ws1", text)).toBe("Couldn't open ../outside.txt: outside the folder ('..' is not allowed)");
    const other: LinkOps = { ...ops([]), openWorkspaceLink: async () => Promise.reject({ message: "../outside.txt.bak: gone" }) };
    expect(await follow(other, "../outside.txt", "ws1", text)).toBe("Couldn't open ../outside.txt: ../outside.txt.bak: gone");
  });
  it("a failure is the command's text after the link", async () => {
    expect(await follow(ops([], "url"), "https://x.example", null, text)).toBe("Couldn't open https://x.example: no app");
    expect(await follow(ops([], "contact"), "mailto:a@b.c", null, text)).toBe("Couldn't open mailto:a@b.c: no app");
  });
  it("a card's links follow the rules without a folder and fail silently", async () => {
    const seen: string[] = [];
    await followCard(ops(seen), "notes.txt");
    await followCard(ops(seen), "site/a.html");
    await followCard(ops(seen), "https://x.example");
    await expect(followCard(ops(seen, "contact"), "mailto:a@b.c")).resolves.toBeUndefined();
    expect(seen).toEqual(["url https://x.example"]);
  });
  it("the last local page a reply names", () => {
    expect(lastPageNamed('See [one](a.html) and [two](<site/b page.htm> "Title") and [web](https://x/y.html).')).toBe("site/b page.htm");
    expect(lastPageNamed("[doc](notes.md)")).toBeNull();
  });
});
