import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Chart } from "./Drawn";
import { DrawnElement } from "./Drawn";
import { chartProps, labelStep, slices, ticks, withUnit } from "./drawn";
import { approveButton, toolStatus, toolTitle } from "./view";
import type { Tool } from "./state";

describe("drawn elements", () => {
  const units: [number, string | undefined, string][] = [
    [1234.567, "USD", "1,234.57 USD"],
    [5, "US$ per month", "US$ 5 per month"],
    [5, "€", "€ 5"],
    [12.5, "%", "12.5%"],
    [3, "kg", "3 kg"],
  ];
  for (const [v, unit, text] of units) it(`${v} ${unit}`, () => expect(withUnit(v, unit, "en-US")).toBe(text));

  it("ticks step by 1, 2, 2.5, 5 or 10 times a power of ten", () => {
    expect(ticks(0)).toEqual([0, 1]);
    expect(ticks(100)).toEqual([0, 25, 50, 75, 100]);
    expect(ticks(7)).toEqual([0, 2, 4, 6, 8]);
    expect(ticks(0.3)).toEqual([0, 0.1, 0.2, 0.3]);
  });

  it("a bar chart of 30 labels writes every third label", () => {
    expect(labelStep(30)).toBe(3);
    const c = chartProps({ kind: "bar", labels: Array.from({ length: 30 }, (_, i) => `L${i}`), series: [{ name: "s", values: [1] }] })!;
    const html = renderToStaticMarkup(<Chart c={c} />);
    expect(html).toContain(">L0<");
    expect(html).toContain(">L3<");
    expect(html).not.toContain(">L1<");
  });

  it("a pie of one non-zero value is a full circle", () => {
    const s = slices([0, 5, null]);
    expect(s.map((x) => x.full)).toEqual([false, true, false]);
    expect(renderToStaticMarkup(<Chart c={chartProps({ kind: "pie", labels: ["a", "b"], series: [{ name: "s", values: [0, 5] }] })!} />)).toContain('<circle r="90"');
  });

  it("a table of 11 rows shows its count; a text cell leaves its column left-aligned", () => {
    const rows = (n: number) => Array.from({ length: n }, (_, i) => [i, i === 0 ? "x" : 2]);
    const html11 = renderToStaticMarkup(<DrawnElement d={{ uiId: "t", component: "table", status: "ready", props: { columns: ["n", "v"], rows: rows(11) } }} />);
    expect(html11).toContain("11 rows");
    expect(html11).toContain('<th class="num">n</th><th>v</th>');
    const html10 = renderToStaticMarkup(<DrawnElement d={{ uiId: "t", component: "table", status: "ready", props: { columns: ["n"], rows: rows(10) } }} />);
    expect(html10).not.toContain("10 rows");
  });

  it("unknown, drawing and invalid elements", () => {
    const r = (component: string, status: string, reason?: string) => renderToStaticMarkup(<DrawnElement d={{ uiId: "x", component, status, props: {}, reason }} />);
    expect(r("globe", "ready")).toContain("Pellora can&#x27;t draw a “globe” yet.");
    expect(r("metrics", "drawing")).toContain("Drawing the key numbers…");
    expect(r("chart", "invalid", "no labels")).toContain("Couldn&#x27;t draw the chart: no labels");
  });
});

describe("tool cards and approvals", () => {
  const tool = (p: Partial<Tool>): Tool => ({ tool: "web-research", kind: "run", callId: null, parentId: null, state: "running", inputs: {}, startedAt: 0, ...p });
  it("titles follow the step", () => {
    expect(toolTitle(tool({ step: "reading", count: 1 }))).toBe("Reading 1 page");
    expect(toolStatus(tool({ step: "searching", count: 2 }))).toBe("2 searches");
    expect(toolTitle(tool({ tool: "app-action", inputs: { app: "Slack" }, state: "done" }))).toBe("Acted in Slack");
    expect(toolTitle(tool({ state: "stopped" }))).toBe("Stopped");
  });
  it("approve with items", () => {
    expect(approveButton([true, false, true])).toEqual({ label: "Approve 2 of 3", text: "Approve 1, 3", items: [0, 2], disabled: false });
    expect(approveButton([false, false]).disabled).toBe(true);
    expect(approveButton([true, true]).label).toBe("Approve all");
  });
});
