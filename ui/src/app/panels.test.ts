import { describe, expect, it } from "vitest";
import { drawn, earlierLabel, groupFiles, pageVersion, panelReducer, previewTitle, type PanelState } from "./panels";

const NONE: PanelState = { canvas: null, page: null, preview: null, files: false, folder: false, activity: false };

describe("panels", () => {
  it("draws one panel in order of precedence", () => {
    const all: PanelState = { canvas: { file_id: "f", name: "a" }, page: { workspaceId: "w", href: "a.html" }, preview: { url: "u", open: true }, files: true, folder: true, activity: true };
    expect(drawn(all)).toBe("canvas");
    expect(drawn({ ...all, canvas: null })).toBe("page");
    expect(drawn({ ...all, canvas: null, page: null })).toBe("preview");
    expect(drawn({ ...all, canvas: null, page: null, preview: { url: "u", open: false } })).toBe("files");
    expect(drawn({ ...NONE, folder: true, activity: true })).toBe("folder");
    expect(drawn(NONE)).toBeNull();
  });
  it("opening the canvas hides the preview, and the top bar brings it back with its URL", () => {
    let s = panelReducer(NONE, { type: "preview", url: "http://localhost:3000/" });
    s = panelReducer({ ...s, files: true }, { type: "canvas", file: { file_id: "f", name: "p.html" } });
    expect(s).toMatchObject({ files: false, preview: { url: "http://localhost:3000/", open: false } });
    s = panelReducer(panelReducer(s, { type: "closeCanvas" }), { type: "togglePreview" });
    expect(drawn(s)).toBe("preview");
    expect(panelReducer(s, { type: "chatChanged" })).toMatchObject({ preview: null, canvas: null, page: null });
  });
  it("the files and folder buttons drop the canvas and the page and toggle", () => {
    const s = panelReducer({ ...NONE, page: { workspaceId: "w", href: "a.html" }, folder: true }, { type: "files" });
    expect(s).toMatchObject({ page: null, files: true, folder: false });
    expect(panelReducer(s, { type: "files" }).files).toBe(false);
    expect(panelReducer(s, { type: "folder" })).toMatchObject({ files: false, folder: true });
  });
  it.each<[string, Partial<PanelState>, ReturnType<typeof drawn>]>([
    ["the canvas, back to the files under it", { canvas: { file_id: "f", name: "a" }, files: true }, "files"],
    ["a page, back to the folder under it", { page: { workspaceId: "w", href: "a.html" }, folder: true }, "folder"],
    ["the preview, kept for the top bar", { preview: { url: "u", open: true }, activity: true }, "activity"],
    ["the files, back to the activity under them", { files: true, activity: true }, "activity"],
    ["the folder panel", { folder: true }, null],
    ["the activity panel", { activity: true }, null],
    ["nothing when no panel is drawn", { preview: { url: "u", open: false } }, null],
  ])("Escape closes %s", (_, given, after) => {
    const s = panelReducer({ ...NONE, ...given }, { type: "close" });
    expect(drawn(s)).toBe(after);
    if (given.preview) expect(s.preview?.url).toBe("u");
  });
  it.each([
    ["report.html", { base: "report", version: 1 }],
    ["report-v3.HTM", { base: "report", version: 3 }],
    ["report-v.html", { base: "report-v", version: 1 }],
    ["report.pdf", null],
  ])("page version of %s", (n, want) => expect(pageVersion(n)).toEqual(want));
  it("groups pages of one base under the highest version", () => {
    const f = (name: string, type = "text/html") => ({ id: name, name, type });
    const groups = groupFiles([f("a-v1.html"), f("notes.pdf", "application/pdf"), f("a-v3.html"), f("a.html"), f("b.html")]);
    expect(groups.map((g) => [g.lead.name, g.earlier.map((e) => e.name)])).toEqual([
      ["a-v3.html", ["a-v1.html", "a.html"]],
      ["notes.pdf", []],
      ["b.html", []],
    ]);
    expect(earlierLabel(1)).toBe("1 earlier version");
    expect(earlierLabel(2)).toBe("2 earlier versions");
  });
  it.each([
    ["https://hub.example/p/abc/", "Remote preview · hub.example"],
    ["http://localhost:5173/", "localhost:5173"],
    ["https://localhost:5173/app/", "https://localhost:5173/app"],
  ])("preview title of %s", (u, want) => expect(previewTitle(u)).toBe(want));
});
