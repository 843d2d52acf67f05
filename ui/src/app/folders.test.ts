import { describe, expect, it } from "vitest";
import { capMode, folderOf } from "./folders";

const recent = [
  { id: "w1", label: "Site", path: "/home/a/site", exists: true },
  { id: "w2", label: "Old", path: "/home/a/old", exists: false },
];

describe("which folder a chat opens", () => {
  it.each([
    ["the local map first", { c: "w1" }, { id: "w2", label: "Old" }, { kind: "open", folder: recent[0] }],
    ["the Hub's folder without a local entry", {}, { id: "w1", label: "Site" }, { kind: "open", folder: recent[0] }],
    ["no id at all", {}, null, null],
    ["a recent folder that is gone: its recent label", { c: "w2" }, null, { kind: "missing", id: "w2", label: "Old" }],
    ["unknown here: the Hub's label", {}, { id: "w9", label: "Reports" }, { kind: "missing", id: "w9", label: "Reports" }],
    ["unknown everywhere: \"folder\"", { c: "w9" }, { id: "w8", label: "Other" }, { kind: "missing", id: "w9", label: "folder" }],
  ])("%s", (_n, map, hub, expected) => {
    expect(folderOf("c", map as Record<string, string>, hub, recent)).toEqual(expected);
  });
});

describe("the mode a folder is set to", () => {
  it.each([
    ["workspace", null, "workspace"],
    ["workspace", ["ask", "accept_edits", "workspace"], "workspace"],
    ["workspace", ["ask", "accept_edits"], "accept_edits"],
    ["accept_edits", ["workspace"], "ask"],
    ["free", ["ask", "workspace"], "workspace"],
    ["ask", [], "ask"],
  ])("%s under %j is %s", (chosen, allowed, mode) => {
    expect(capMode(chosen, allowed)).toBe(mode);
  });
});
