// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { connectionsFromPages, matchesApp } from "../backend/connections";
import type { Connection } from "../backend/types";
import { hasAppLogo } from "../apps/logos";
import { ICON_PATHS } from "./iconPaths";
import { GLYPH_ICONS, NAMES, pickLogo, tileHue } from "./logo";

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

  it.each([
    ["digital_ocean", "DigitalOcean", "path", "#0080ff"],
    ["", "Hugging Face", "path", "#ffd21e"],
    ["sap_s4hana", "SAP S/4HANA", "path", "#0faaff"],
    ["monday", "monday.com", "glyph", "#ff3d57"],
  ])("draws %s %s from the icon table once its marks are loaded", (slug, name, kind, color) => {
    const pick = pickLogo(slug, name, ICON_PATHS);
    expect([pick.kind, "color" in pick ? pick.color : null]).toEqual([kind, color]);
    if (pick.kind === "path") {
      expect(pick.path).toBe(ICON_PATHS[NAMES[name.toLowerCase().replace(/[^a-z0-9]/g, "")] ?? slug].path);
      // Until then, its letter.
      expect(pickLogo(slug, name, null)).toMatchObject({ kind: "glyph", glyph: name[0] });
    }
  });

  it("has the icon table's 95 entries: 14 letters and 81 drawn marks", () => {
    const glyphs = Object.fromEntries(Object.entries(GLYPH_ICONS).map(([k, v]) => [k, v.glyph]));
    expect(glyphs).toEqual({
      canva: "C", dynamics365: "D", googlesuper: "G", linkedin: "in", microsoft_excel: "X", microsoft_onedrive: "OD",
      microsoft_outlook: "O", microsoft_sharepoint: "S", microsoft_teams: "T", microsoft_word: "W", monday: "m",
      salesforce: "SF", slack: "#", slackbot: "#",
    });
    const drawn = Object.entries(ICON_PATHS);
    expect(drawn).toHaveLength(81);
    expect(new Set([...Object.keys(GLYPH_ICONS), ...Object.keys(ICON_PATHS)]).size).toBe(95);
    for (const [slug, e] of drawn) {
      expect(e.color, slug).toMatch(/^#[0-9a-f]{6}$/);
      expect(e.path, slug).toMatch(/^[Mm][\d.\s,-]/);
    }
    for (const e of Object.values(GLYPH_ICONS)) expect(e.color).toMatch(/^#[0-9a-f]{6}$/);
  });

  it("maps 126 app names, each to a slug with a logo file or an icon entry", () => {
    expect(Object.keys(NAMES)).toHaveLength(126);
    for (const slug of Object.values(NAMES)) expect(hasAppLogo(slug) || slug in GLYPH_ICONS || slug in ICON_PATHS, slug).toBe(true);
    expect(NAMES).toMatchObject({ googlecalendar: "google_calendar", digitalocean: "digital_ocean", huggingface: "hugging_face", saps4hana: "sap_s4hana" });
  });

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
