// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { connectionsFromPages, matchesApp } from "../backend/connections";
import type { Connection } from "../backend/types";
import { pickLogo, tileHue } from "./logo";

const conn = (application: string, tool?: string): Connection => ({
  uuid: "private",
  name: "",
  application,
  type: "",
  createdBy: "",
  tool,
});

describe("name matching", () => {
  it.each([
    [conn("Google Calendar"), "google_calendar", "Google Calendar", true],
    [conn("Sheets"), "google_sheets", "Google Sheets", true],
    [conn("", "composio:gmail"), "gmail", "Gmail", true],
    [conn("Slack"), "slackbot", "Slackbot", false],
    [conn("Calendar"), "calendly", "Calendly", false],
  ])("%j ~ %s", (c, slug, name, yes) => expect(matchesApp(c, slug, name)).toBe(yes));
});

describe("the logo tile", () => {
  it.each([
    ["gmail", "Gmail", { kind: "file", url: "/app-logos/gmail.svg" }],
    ["x", "Google Calendar", { kind: "file", url: "/app-logos/google_calendar.svg" }],
    ["monday", "monday.com", { kind: "glyph", glyph: "m", color: "#ff3d57", fontScale: 0.44 }],
    ["x", "Microsoft Word", { kind: "glyph", glyph: "W", color: "#2b579a", fontScale: 0.44 }],
    ["", "", { kind: "glyph", glyph: "?", color: "hsl(0 45% 52%)", fontScale: 0.44 }],
  ])("%s %s", (slug, name, pick) => expect(pickLogo(slug, name)).toEqual(pick));

  it("colours a letter tile the same way every run", () => {
    expect(tileHue("ab")).toBe((97 * 31 + 98) % 360);
    const a = pickLogo("zz_unknown", "Zed");
    expect(a).toEqual({ kind: "glyph", glyph: "Z", color: `hsl(${tileHue("zz_unknown")} 45% 52%)`, fontScale: 0.44 });
    expect(pickLogo("zz_unknown", "Zed")).toEqual(a);
  });
});

const ID1 = "0123abcd-0000-1111-2222-333344445555";
const ID2 = "9999abcd-0000-1111-2222-333344445555";
const row = (id: string, name: string, app: string) =>
  `<tr><td>${name}</td><td></td><td></td><td></td><td>  ${app} </td><td>ann@x.io</td><td></td><td></td><td></td><td>Shared</td>` +
  `<td><a href="/connections/${id}/edit" data-turbo-frame="connections_side_panel">Edit</a></td></tr>`;

describe("the page scraper", () => {
  it("reads the older Connections page", () => {
    const html = `<table>${row(ID1, "Work  mail", "Gmail")}${row(ID1, "Again", "Gmail")}${row(ID2, "", "Notion")}
      <tr><td><a href="/connections/${ID2}/edit" data-turbo-frame="other">x</a></td></tr>
      <tr><td><a href="/connections/short/edit" data-turbo-frame="connections_side_panel">x</a></td></tr></table>`;
    expect(connectionsFromPages({ connections: html, agentApps: null, connectionStatus: null })).toEqual([
      { uuid: ID1, name: "Work mail", application: "Gmail", createdBy: "ann@x.io", type: "Shared" },
      { uuid: ID2, name: "Edit", application: "Notion", createdBy: "ann@x.io", type: "Shared" },
    ]);
  });

  it("reads the agent-apps page, listing an app already on the older page once", () => {
    const apps = `<div>
      <div data-tool-type="agent_app" data-tool-id="c:gmail" data-status="connected" data-search-name="Gmail"></div>
      <div data-tool-type="agent_app" data-tool-id="c:linear" data-sort-name=" Linear "></div>
      <div data-tool-type="agent_app" data-tool-id="c:jira" data-status="off"></div>
      <div data-tool-type="agent_app" data-tool-id="c:todoist" data-status="connected"></div>
      <div data-tool-type="agent_app" data-tool-id="c:todoist" data-status="connected"></div>
    </div>`;
    const list = connectionsFromPages({
      connections: `<table>${row(ID1, "Mail", "Gmail")}</table>`,
      agentApps: apps,
      connectionStatus: { "c:linear": { connected: true } },
    });
    expect(list.map((c) => [c.uuid, c.application, c.tool])).toEqual([
      [ID1, "Gmail", undefined],
      ["private", "Linear", "c:linear"],
      ["private", "todoist", "c:todoist"],
    ]);
  });
});
