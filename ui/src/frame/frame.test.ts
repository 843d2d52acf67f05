import { describe, expect, it } from "vitest";
import { stopSentence } from "../activity/stop";
import { noticesText, resumeOf, updateButtons, updateText } from "./banners";
import { frameColumns, screenOf, panelOf } from "./layout";
import { duration, metricRows } from "../app/metrics";
import type { ScreenView } from "../app/view";

describe("the update offer", () => {
  const offer = { current: "1.0.0", version: "1.1.0", notes: "Faster.", download_url: "https://x/d", installable: true };
  it.each([
    [offer, null, "Pellora 1.1.0 is available (you have 1.0.0). Faster.", { install: true, download: false }],
    [{ ...offer, notes: null }, "install: disk full", "Pellora 1.1.0 is available (you have 1.0.0). install: disk full", { install: true, download: true }],
    [{ ...offer, installable: false }, null, "Pellora 1.1.0 is available (you have 1.0.0). Faster.", { install: false, download: true }],
    [{ ...offer, installable: false, download_url: null }, null, "Pellora 1.1.0 is available (you have 1.0.0). Faster.", { install: false, download: false }],
  ])("%j with error %j", (o, err, text, buttons) => {
    expect(updateText(o, err)).toBe(text);
    expect(updateButtons(o, err)).toEqual(buttons);
  });
});

describe("banners", () => {
  it("reads one notice as its text and several as a count", () => {
    expect(noticesText([{ id: 1, text: "A paused." }])).toBe("A paused.");
    expect(noticesText([{ id: 4, text: "A" }, { id: 9, text: "B" }])).toBe("2 things about your schedules: A · B");
  });

  it.each([
    [{ stopped: false, user: { by: "me" } }, null],
    [{ stopped: true, user: { by: "me" } }, "user"],
    [{ stopped: true, user: { by: "operator" }, org: {}, org_admin: true }, "org"],
    [{ stopped: true, user: { by: "operator" } }, null],
    [{ stopped: true, org: {}, org_admin: false }, null],
  ])("Stop all %j resumes %s", (stop, who) => {
    expect(resumeOf(stop)).toBe(who);
  });
});

describe("the Stop all sentence", () => {
  it.each([
    [null, "Stop all: off."],
    [{ stopped: false }, "Stop all: off."],
    [{ stopped: true, user: { by: "me", said: "holiday" } }, "Stop all is on — schedules paused, no write runs: yours (holiday)."],
    [
      { stopped: true, user: { said: "a" }, org: { said: "audit" }, org_admin: false },
      "Stop all is on — schedules paused, no write runs: yours (a); your organization's (audit): an admin of it lifts it.",
    ],
    [{ stopped: true, org: { said: "audit" }, org_admin: true }, "Stop all is on — schedules paused, no write runs: your organization's (audit)."],
  ])("%j", (stop, text) => {
    expect(stopSentence(stop)).toBe(text);
  });
});

describe("screens and panels", () => {
  const settings = { kind: "settings", over: "chat", welcome: false } as const;
  const base = { phase: "ready" as const, terms: null, screen: { kind: "chat" } as ScreenView };
  it.each([
    [{ ...base, phase: "loading" as const }, "nothing"],
    [{ ...base, terms: { accepted: false } }, "terms"],
    [{ ...base, terms: { accepted: false }, screen: settings }, "settings"],
    [{ ...base, phase: "setup" as const, screen: settings }, "signin"],
    [{ ...base, screen: { ...settings, over: "map" } as const }, "settings"],
    [{ ...base, screen: { kind: "map" } as const }, "map"],
    [{ ...base, terms: { accepted: true } }, "chat"],
  ])("%j shows %s", (s, screen) => {
    expect(screenOf(s)).toBe(screen);
  });

  it("shows the first panel set, in order of precedence", () => {
    expect(panelOf({ files: true, folder: false, activity: true })).toBe("files");
    expect(panelOf({ files: false, folder: true, activity: true })).toBe("folder");
    expect(panelOf({ files: false, folder: false, activity: true })).toBe("activity");
    expect(panelOf({ files: false, folder: false, activity: false })).toBeNull();
  });
});

describe("turn metrics", () => {
  it.each([
    [999, "999 ms"],
    [1000, "1.0 s"],
    [12345, "12.3 s"],
    [undefined, "—"],
  ])("%s ms reads %s", (ms, text) => {
    expect(duration(ms)).toBe(text);
  });

  it("rounds the confidence and marks a fallback route", () => {
    expect(metricRows({ route: "fast", route_fallback: true, route_confidence: 0.874, total_ms: 1500 })).toEqual([
      ["Route", "fast (fallback)"],
      ["Tavro confidence", "87%"],
      ["Router", "—"],
      ["First token", "—"],
      ["Tessel tool", "—"],
      ["Total", "1.5 s"],
    ]);
  });
});

describe("the frame's columns", () => {
  it.each([
    [true, null, "260px minmax(0, 1fr) 0px"],
    [false, "files", "0px minmax(0, 1fr) 300px"],
    [true, "folder", "260px minmax(0, 1fr) 300px"],
    [true, "activity", "260px minmax(0, 1fr) 300px"],
    [true, "canvas", "260px minmax(380px, 1fr) minmax(420px, 1.15fr)"],
    [true, "page", "260px minmax(380px, 1fr) minmax(420px, 1.15fr)"],
    [false, "preview", "0px minmax(380px, 1fr) minmax(420px, 1.15fr)"],
  ] as const)("sidebar %s with the %s panel: %s", (sidebar, panel, want) => {
    expect(frameColumns(sidebar, panel)).toBe(want);
  });
});
