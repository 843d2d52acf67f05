import { describe, expect, it } from "vitest";
import { hubTable, scriptedShell } from "../backend/testing/scriptedShell";
import { takeConnectLink, type AppConnections } from "./service";

const ACME = { uuid: "o1", name: "Acme" };

function run(link: unknown, account: unknown = { state: "linked", org: ACME }) {
  const { backend } = scriptedShell(
    hubTable(
      {
        "GET /tessel/account": account,
        "GET /tessel/orgs": [ACME, { uuid: "o2", name: "Beta" }],
        "GET /tessel/catalog": [{ slug: "google_calendar", name: "Google Calendar" }],
      },
      { take_connect_link: link },
    ),
  );
  const goals: unknown[] = [];
  const apps = {
    connect: async (goal: unknown, cb?: { opened?: () => void }) => {
      goals.push(goal);
      cb?.opened?.();
      return { state: "connected" };
    },
  } as unknown as AppConnections;
  const banners: string[] = [];
  return takeConnectLink(backend, apps, (t) => banners.push(t)).then(() => ({ banners, goals }));
}

describe("connect links", () => {
  it("without an org, uses the account's organization and the catalog's name", async () => {
    const { banners, goals } = await run({ app: "google_calendar", org: null });
    expect(goals).toEqual([{ org: "Acme", slug: "google_calendar", name: "Google Calendar" }]);
    expect(banners).toEqual([
      "Connecting Google Calendar in Acme: sign in and allow access in the Vantorel window. It closes by itself once it's connected.",
      "Google Calendar is connected in Acme.",
    ]);
  });

  it.each([
    [{ app: "Bad App!", org: null }, undefined, "Pellora ignored a connect link: it didn't name an app."],
    [{ app: "x".repeat(65), org: null }, undefined, "Pellora ignored a connect link: it didn't name an app."],
    [{ app: "gmail", org: null }, { state: "unlinked" }, "Link your Vantorel account in Pellora first (Settings → Vantorel account), then connect the app again."],
    [{ app: "gmail", org: "o9" }, undefined, "Pellora ignored a connect link: its organization isn't one of yours."],
    [{ app: "gmail", org: null }, { state: "linked", org: null }, "Choose your Vantorel organization in Pellora first (Settings → Vantorel account)."],
  ])("refuses %j", async (link, account, text) => {
    const { banners, goals } = await run(link, account);
    expect(goals).toEqual([]);
    expect(banners).toEqual([text]);
  });

  it("with an org of the user's, connects there; nothing waiting does nothing", async () => {
    expect((await run({ app: "gmail", org: "o2" })).goals).toEqual([{ org: "Beta", slug: "gmail", name: "gmail" }]);
    expect(await run(null)).toEqual({ banners: [], goals: [] });
  });
});
