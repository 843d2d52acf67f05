// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { loadMarkdown } from "./Markdown";
import { FLOOR, START, TARGET_MS } from "./intake";
import { MARKDOWN_PER_FRAME, RUN, SETUP } from "./lazy";
import type { Message, Tool } from "./state";
import { Thread, type ThreadActions } from "./Thread";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// How many times the Markdown renderer drew each text.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock("./MarkdownRender", async (real) => {
  const { createElement } = await import("react");
  const { MarkdownRender } = await real<typeof import("./MarkdownRender")>();
  return {
    MarkdownRender: (props: import("./markdown").MarkdownProps) => {
      drawn.set(props.text, (drawn.get(props.text) ?? 0) + 1);
      return createElement(MarkdownRender, props);
    },
  };
});

// How many times a reply's text was read into blocks.
const flows = vi.hoisted(() => ({ n: 0 }));
vi.mock("./markdown", async (real) => {
  const m = await real<typeof import("./markdown")>();
  return { ...m, flowOf: (...a: Parameters<typeof m.flowOf>) => (flows.n++, m.flowOf(...a)) };
});

// Texts draw as in the app, where the renderer has loaded after the first screen.
beforeAll(() => loadMarkdown());

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const tick = () => new Promise((r) => setTimeout(r, 0));
const tool = (p: Partial<Tool>): Tool => ({ tool: "web-research", kind: "run", callId: "t1", parentId: null, state: "done", inputs: {}, startedAt: 0, durationS: 1, ...p });
const reply = (tools: Tool[]): Message => ({ id: "a-1", role: "assistant", content: "", status: "done", tools });

const noActions = (more: Partial<ThreadActions> = {}): ThreadActions => ({ link: () => {}, openFile: async () => null, saveFile: async () => false, ...more });

// A fresh root in the page.
function mount(): HTMLElement {
  const div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  return div;
}

// Animation frames that run only when the test runs them.
function stubFrames(): Map<number, FrameRequestCallback> {
  const frames = new Map<number, FrameRequestCallback>();
  let ids = 0;
  vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => (frames.set(++ids, fn), ids));
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
  return frames;
}

async function show(messages: Message[], more: Partial<ThreadActions> = {}): Promise<HTMLElement> {
  const actions = noActions(more);
  const div = mount();
  await act(async () => {
    root!.render(<Thread messages={messages} busy={false} actions={actions} />);
    for (let i = 0; i < 3; i++) await tick();
  });
  return div;
}

describe("a tool card", () => {
  it("a failed tool fetches its raw result once and shows its error and HTTP status", async () => {
    const asked: string[] = [];
    const rawResult = async (id: string) => (asked.push(id), { raw_result: { error: "rate limited", http_status: 429 } });
    const div = await show([reply([tool({ state: "failed", runId: "r1", kickoffId: "k1", error: "failed" })])], { rawResult });
    expect(div.querySelector('[role="alert"]')!.textContent).toBe("rate limited · HTTP 429 · kickoff k1");
    expect(div.querySelector("details pre")!.textContent).toBe(JSON.stringify({ error: "rate limited", http_status: 429 }, null, 2));
    await act(async () => {
      div.querySelector("details")!.open = true;
      div.querySelector("details")!.dispatchEvent(new Event("toggle"));
      await tick();
    });
    expect(asked).toEqual(["r1"]);
  });

  it("a raw result that can't be fetched shows its error inside the section", async () => {
    const div = await show([reply([tool({ state: "failed", runId: "r1" })])], { rawResult: () => Promise.reject({ message: "not_found" }) });
    expect(div.querySelector('[role="alert"]')!.textContent).toBe("The tool failed.");
    expect(div.querySelector("details .bad")!.textContent).toBe("not_found");
  });

  it("a finished tool's raw result waits until its section opens", async () => {
    const asked: string[] = [];
    const div = await show([reply([tool({ runId: "r2" })])], { rawResult: async (id) => (asked.push(id), { raw_result: { ok: 1 } }) });
    expect(asked).toEqual([]);
    expect(div.querySelector("details")!.textContent).toContain("Loading…");
    await act(async () => {
      div.querySelector("details")!.open = true;
      div.querySelector("details")!.dispatchEvent(new Event("toggle"));
      await tick();
    });
    expect(asked).toEqual(["r2"]);
    expect(div.querySelector("details pre")!.textContent).toBe('{\n  "ok": 1\n}');
  });
});

describe("an agent group", () => {
  const group = (state: Tool["state"]) =>
    reply([
      tool({ tool: "web_research", kind: "agent", callId: "g1", state, label: "Research" }),
      tool({ tool: "fs.read", kind: "client", callId: "c1", parentId: "g1", state: "failed", label: "Read a.md", error: "no such file" }),
    ]);
  const cases: [Tool["state"], string | null, string | null][] = [
    ["running", "Running", null],
    ["failed", "Failed", null],
    ["stopped", "Stopped", null],
    ["done", null, "web"],
  ];
  for (const [state, mark, icon] of cases)
    it(`${state}: its mark`, async () => {
      const div = await show([group(state)]);
      const row = div.querySelector(".agent-row")!;
      const first = row.firstElementChild!;
      expect(first.getAttribute("aria-label")).toBe(mark);
      expect(first.getAttribute("data-icon")).toBe(icon);
      // Collapsed, only the failed call shows under the row.
      expect(div.querySelector(".agent-inner")!.textContent).toContain("no such file");
    });
});

describe("a file card", () => {
  const made = (outputs: { file_id: string; name: string; mime: string }[]): Message => ({
    id: "a-1",
    role: "assistant",
    content: "Here.",
    status: "done",
    tools: [],
    outputs,
  });
  const button = (div: HTMLElement, text: string) => [...div.querySelectorAll(".file-card button")].find((b) => b.textContent === text) as HTMLButtonElement;

  it("shows the action under way, disables the buttons, and then the note", async () => {
    let finish: (saved: boolean) => void = () => {};
    const div = await show([made([{ file_id: "f1", name: "r.pdf", mime: "application/pdf" }])], {
      saveFile: () => new Promise<boolean>((r) => (finish = r)),
      reveal: async () => null,
    });
    await act(async () => button(div, "Save as…").click());
    expect(div.querySelector(".file-card .muted")!.textContent).toBe("PDF · Saving…");
    expect(button(div, "Open").disabled).toBe(true);
    await act(async () => finish(true));
    expect(div.querySelector(".file-card .muted")!.textContent).toBe("PDF · Saved");
    expect(button(div, "Open").disabled).toBe(false);
  });

  const failures: [string, string, string][] = [
    ["Open", "no viewer", "no viewer"],
    ["Show in Folder", "not_saved: f1", "Not in your Pellora folder: use Save as…"],
    ["Save as…", "disk full", "disk full"],
  ];
  for (const [name, message, shown] of failures)
    it(`a failing ${name} shows its error under the card and works again`, async () => {
      const fail = () => Promise.reject({ message });
      const div = await show([made([{ file_id: "f1", name: "r.pdf", mime: "application/pdf" }])], { openFile: fail, saveFile: fail, reveal: fail });
      const b = button(div, name) ?? [...div.querySelectorAll(".file-card button")][1];
      await act(async () => b.click());
      expect(div.querySelector(".file-card [role=alert]")!.textContent).toBe(shown);
      expect(b.disabled).toBe(false);
    });

  it("a page can be shown in the canvas from its card", async () => {
    const shown: string[] = [];
    const div = await show([made([{ file_id: "p1", name: "site.html", mime: "text/html" }])], { showFile: (f) => shown.push(f.file_id) });
    expect(button(div, "Open in browser")).toBeTruthy();
    await act(async () => (div.querySelector('[aria-label="Show site.html"]') as HTMLButtonElement).click());
    expect(shown).toEqual(["p1"]);
  });
});

describe("a streaming reply", () => {
  const flat = (h: string) => h.replace(/>\s+</g, "><");
  const user = (i: number): Message => ({ id: `u-${i}`, role: "user", content: `question ${i}`, status: "done", tools: [] });
  const earlier: Message[] = [];
  for (let i = 0; i < 20; i++) earlier.push(user(i), { id: `a-${i}`, role: "assistant", content: `Answer **${i}**.\n\n- one ${i}\n- two ${i}`, status: "done", tools: [] });
  const long = Array.from({ length: 30 }, (_, i) => `Paragraph ${i} ${"words ".repeat(140)}`).join("\n\n");
  const texts: [string, string][] = [
    ["short", "First paragraph.\n\n> Note: a quote\n> more quote\n\n```js\nconst a = 1;\n```\n\n1. one\n\n2. two\n\nLast."],
    ["longer than what is drawn whole at the end", `${long}\n\n> Note: a quote\n\n\`\`\`js\nconst a = 1;\n\`\`\`\n\nLast.`],
  ];
  it.each(texts)("%s: draws quotes and open code as they end up, keeps the layout at its end, and draws only its open block", async (_, text) => {
    const actions = noActions();
    const div = mount();
    const draw = async (content: string, status: Message["status"]) =>
      act(async () => {
        root!.render(<Thread messages={[...earlier, user(99), { id: "a-99", role: "assistant", content, status, tools: [] }]} busy={status === "streaming"} actions={actions} />);
        await tick();
      });
    const box = () => [...[...div.querySelectorAll(".msg.assistant")].at(-1)!.children].find((c) => c.classList.contains("markdown"));
    drawn.clear();
    await draw("", "streaming");
    const afterFirst = new Map(drawn);
    let seenQuote = false, seenCode = false;
    const quoteAt = text.indexOf("> more quote") > 0 ? text.indexOf("> more quote") : text.indexOf("\n\n```");
    const codeAt = text.indexOf("const a = 1;") + 5;
    for (let at = 0; at < text.length; at = Math.min(text.length, at + 97)) {
      const cuts = [at];
      if (at < quoteAt && at + 97 > quoteAt) cuts.push(quoteAt);
      if (at < codeAt && at + 97 > codeAt) cuts.push(codeAt);
      for (const cut of cuts.sort((a, b) => a - b)) {
        const before = drawn.size === 0 ? 0 : [...drawn.values()].reduce((a, b) => a + b, 0);
        await draw(text.slice(0, cut), "streaming");
        const after = [...drawn.values()].reduce((a, b) => a + b, 0);
        // The open block, and a block that has just been finished.
        expect(after - before).toBeLessThanOrEqual(2);
        if (cut === quoteAt) {
          expect(box()!.querySelector("blockquote")!.textContent).toContain("Note: a quote");
          expect(box()!.textContent).not.toContain("> Note");
          seenQuote = true;
        }
        if (cut === codeAt) {
          expect(box()!.querySelector("pre code")!.textContent).toBe("const\n");
          expect(box()!.textContent).not.toContain("```");
          seenCode = true;
        }
      }
    }
    expect([seenQuote, seenCode]).toEqual([true, true]);
    await draw(text, "streaming");
    const streamed = flat(box()!.innerHTML);
    await draw(text, "done");
    expect(flat(box()!.innerHTML)).toBe(streamed);
    // The earlier replies were drawn once, before the tokens came.
    for (const m of earlier) if (m.role === "assistant") expect([m.id, drawn.get(m.content)]).toEqual([m.id, afterFirst.get(m.content)]);
  }, 60_000);
});

describe("a reply that comes faster than it is drawn", () => {
  const words = (n: number) => "stream of words ".repeat(Math.ceil(n / 16)).slice(0, n);
  // Draws `text` streaming, frame by frame, the page working `frameMs` on
  // each frame: what the reply shows after each frame.
  async function stream(text: string, frameMs: number): Promise<number[]> {
    const actions = noActions();
    const div = mount();
    const draw = (status: Message["status"]) =>
      root!.render(<Thread messages={[{ id: "a-1", role: "assistant", content: text, status, tools: [] }]} busy={status === "streaming"} actions={actions} />);
    const shown = () => div.querySelector(".msg.assistant .markdown")?.textContent ?? "";
    // Frames come, and the clock moves, when the test says.
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const frames = stubFrames();
    const seen: number[] = [];
    await act(async () => draw("streaming"));
    seen.push(shown().length);
    for (let k = 0; shown().length < text.length && k < 40; k++) {
      await act(async () => {
        const due = [...frames.values()];
        frames.clear();
        for (const fn of due) fn(clock);
        clock += frameMs;
        await tick();
      });
      if (shown().length !== seen.at(-1)) seen.push(shown().length);
    }
    expect(shown()).toBe(text);
    await act(async () => draw("done"));
    expect(shown()).toBe(text);
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    return seen;
  }
  const steps = (seen: number[]) => seen.slice(1).map((n, i) => n - seen[i]);

  it("takes in a bounded part of it each frame, never half a character, until it shows all of it", async () => {
    // A character of two code units just where the first drawing stops.
    const text = `${words(START - 1)}😀${words(START + 1000)}😀${words(START / 2)}`;
    const seen = await stream(text, 3 * TARGET_MS);
    expect(seen[0]).toBe(START - 1);
    expect(seen.length).toBeGreaterThanOrEqual(3);
    // Long frames: none takes more than the one before, down to the floor.
    const s = steps(seen);
    for (const [i, step] of s.entries()) expect(step).toBeLessThanOrEqual(i === 0 ? START : s[i - 1]);
    expect(s).toContain(FLOOR);
  }, 60_000);

  it("takes in more each frame while its frames stay short", async () => {
    const text = words(7 * START);
    const seen = await stream(text, 5);
    // Each frame takes twice what the one before took: all of it in three.
    expect([seen[0], ...steps(seen)]).toEqual([START, 2 * START, 4 * START]);
  }, 60_000);
});

describe("a long reply far from the view", () => {
  it("has the pieces of its groups far from the view skipped for good, and near it skipped only while out of view", async () => {
    // The page's observer, driven by the test.
    const watched: { root: Element | null; margin: string; els: Set<Element>; report: (e: { target: Element; isIntersecting: boolean }[]) => void }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        w: (typeof watched)[number];
        constructor(cb: (e: unknown[]) => void, o: IntersectionObserverInit) {
          this.w = { root: (o.root as Element) ?? null, margin: o.rootMargin ?? "", els: new Set(), report: (e) => cb(e) };
          watched.push(this.w);
        }
        observe(el: Element) {
          this.w.els.add(el);
        }
        unobserve(el: Element) {
          this.w.els.delete(el);
        }
      },
    );
    const text = "word ".repeat(2 * 32 * 8000 / 5 + 4000);
    const div = await show([{ id: "a-1", role: "assistant", content: text, status: "done", tools: [] }]);
    const groups = [...div.querySelectorAll(".stream-plain > .pieces")];
    expect(groups.length).toBeGreaterThanOrEqual(2);
    expect(watched).toHaveLength(1);
    expect([watched[0].root, watched[0].margin]).toEqual([div.querySelector(".thread"), "2000px 0px"]);
    expect(groups.every((g) => watched[0].els.has(g))).toBe(true);
    const far = () => groups.map((g) => g.classList.contains("far"));
    expect(far()).toEqual(groups.map(() => false));
    act(() => watched[0].report(groups.map((g, i) => ({ target: g, isIntersecting: i === groups.length - 1 }))));
    expect(far()).toEqual(groups.map((_, i) => i !== groups.length - 1));
    act(() => watched[0].report([{ target: groups[0], isIntersecting: true }]));
    expect(far()[0]).toBe(false);
    act(() => root?.unmount());
    root = null;
    expect(watched[0].els.size).toBe(0);
    vi.unstubAllGlobals();
  });
});

describe("a thread drawn again with nothing new", () => {
  it.each([
    ["finished", "done", false],
    ["failed, offering a retry", "error", true],
  ] as const)("leaves its last reply, %s, as it was drawn", async (_, status, retryable) => {
    const actions = noActions({ retry: async () => {} });
    const div = mount();
    // Long enough to be read block by block.
    const content = Array.from({ length: 40 }, (_, i) => `Paragraph ${i} ${"words ".repeat(120)}`).join("\n\n");
    const messages: Message[] = [
      { id: "u-1", role: "user", content: "question", status: "done", tools: [] },
      { id: "a-1", role: "assistant", content, status, retryable, tools: [] },
    ];
    const draw = () =>
      act(async () => {
        root!.render(<Thread messages={messages} busy={false} actions={actions} />);
        await tick();
      });
    await draw();
    const before = flows.n;
    expect(before).toBeGreaterThan(0);
    await draw();
    await draw();
    expect(flows.n).toBe(before);
    expect([...div.querySelectorAll(".reply-actions button")].some((b) => b.textContent === "Retry")).toBe(retryable);
  });
});

describe("a block that grows long while it streams", () => {
  const paragraph = (n: number) => {
    let s = "A long paragraph with **bold** words";
    while (s.length < n) s += " and more words";
    return s;
  };
  const code = (n: number) => {
    let s = "```js\n";
    for (let i = 0; s.length < n; i++) s += `const a${i} = ${i};\n`;
    return s;
  };
  it.each([
    ["a paragraph", paragraph(40_000), "strong"],
    ["a code block", code(40_000), "pre code"],
  ])("%s: is drawn again a frame's budget a frame, shows only what it drew, close behind, and ends drawn whole", async (_, block, mark) => {
    const frames = stubFrames();
    const actions = noActions();
    const div = mount();
    const text = `First paragraph.\n\n${block}`;
    // One frame: the reply as it is now, and what the last frame asked for.
    const frame = (content: string, status: Message["status"]) =>
      act(async () => {
        root!.render(<Thread messages={[{ id: "a-1", role: "assistant", content, status, tools: [] }]} busy={status === "streaming"} actions={actions} />);
        const due = [...frames.values()];
        frames.clear();
        for (const fn of due) fn(0);
        await tick();
      });
    const words = (s: string) => s.replace(/\s+|\*|```js/g, "");
    const shown = () => words(div.querySelector(".msg.assistant .markdown")?.textContent ?? "");
    drawn.clear();
    let count = 0;
    for (let at = 400; at < text.length + 400; at += 400, count++) {
      const now = words(text.slice(0, at));
      await frame(text.slice(0, at), "streaming");
      expect(now.startsWith(shown())).toBe(true);
      expect(now.length - shown().length).toBeLessThanOrEqual(8 * 400);
    }
    await frame(text, "done");
    expect(shown()).toBe(words(text));
    expect(div.querySelector(`.msg.assistant .markdown ${mark}`)).not.toBeNull();
    // What parsing the block cost, in characters, at most a frame's budget a
    // frame and its whole length once at the end.
    let cost = 0;
    for (const [t, n] of drawn) if (t.includes(block.slice(0, 20))) cost += n * (SETUP + t.length);
    expect(cost).toBeLessThanOrEqual(MARKDOWN_PER_FRAME * count + SETUP + block.length);
    vi.unstubAllGlobals();
  }, 60_000);
});

describe("a reply of many paragraphs that comes at once", () => {
  it("draws the newest as Markdown within a frame's budget, keeps the others' places, and draws those that come near the view", async () => {
    const watched: { els: Set<Element>; report: (e: { target: Element; isIntersecting: boolean }[]) => void }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        w: (typeof watched)[number];
        constructor(cb: (e: unknown[]) => void) {
          this.w = { els: new Set(), report: (e) => cb(e) };
          watched.push(this.w);
        }
        observe(el: Element) {
          this.w.els.add(el);
        }
        unobserve(el: Element) {
          this.w.els.delete(el);
        }
      },
    );
    const frames = stubFrames();
    const frame = () =>
      act(async () => {
        const due = [...frames.values()];
        frames.clear();
        for (const fn of due) fn(0);
        await tick();
      });
    const paragraph = (i: number) => `Paragraph ${i} with *some* words. ${"and more words ".repeat(250)}\n\n`;
    const text = Array.from({ length: 120 }, (_, i) => paragraph(i)).join("") + "The last line";
    drawn.clear();
    const div = await show([{ id: "a-1", role: "assistant", content: text, status: "streaming", tools: [] }]);
    const box = div.querySelector(".msg.assistant .markdown")!;
    // The text as shown, white space aside (blocks drawn apart join without it).
    const words = (s: string) => s.replace(/\s+|\*/g, "");
    const markdownChars = () => [...drawn.keys()].reduce((n, t) => n + t.length, 0);
    // The newest paragraphs as Markdown, within the budget, and the end of
    // the text; the others wait, empty, in places about their height.
    const waiting = () => [...box.children].filter((e) => e.classList.contains("block-waiting"));
    expect(waiting().length).toBeGreaterThan(0);
    expect(waiting().every((e) => e.textContent === "" && parseInt((e as HTMLElement).style.height) > 500)).toBe(true);
    expect(words(text).endsWith(words(box.textContent ?? ""))).toBe(true);
    expect(markdownChars()).toBeLessThanOrEqual(MARKDOWN_PER_FRAME + RUN);
    const paragraphs = () => [...box.children].filter((e) => e.tagName === "P");
    expect(paragraphs().at(-2)!.textContent).toContain("Paragraph 119 with some words");
    expect(box.querySelector("em")).not.toBeNull();
    // Waiting blocks far from the view stay as they are, frame after frame.
    const before = waiting().length;
    for (let k = 0; k < 3; k++) await frame();
    expect(waiting().length).toBe(before);
    // Those that come near are drawn, a budget a frame, each once.
    for (let k = 0; waiting().length && k < 400; k++) {
      const w = watched.find((o) => waiting().some((el) => o.els.has(el)))!;
      act(() => w.report(waiting().map((target) => ({ target, isIntersecting: true }))));
      const drawnBefore = markdownChars();
      await frame();
      expect(markdownChars() - drawnBefore).toBeLessThanOrEqual(MARKDOWN_PER_FRAME + RUN);
    }
    expect(waiting()).toEqual([]);
    expect(words(box.textContent ?? "") === words(text)).toBe(true);
    expect(paragraphs().length).toBe(121);
    expect([...drawn.values()].every((n) => n === 1)).toBe(true);
    vi.unstubAllGlobals();
  });
});

describe("a reply of a few paragraphs that comes at once", () => {
  it("draws its end within a frame's budget and the rest as it comes near, as the whole text", async () => {
    const reports: ((e: unknown[]) => void)[] = [];
    const watched = new Set<Element>();
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(cb: (e: unknown[]) => void) {
          reports.push(cb);
        }
        observe(el: Element) {
          watched.add(el);
        }
        unobserve(el: Element) {
          watched.delete(el);
        }
      },
    );
    // Fewer characters than a long reply has, more than a frame draws.
    const text = Array.from({ length: 10 }, (_, i) => `Paragraph ${i} with *some* words. ${"and more words ".repeat(200)}\n\n`).join("") + "The last line";
    drawn.clear();
    const div = await show([{ id: "a-1", role: "assistant", content: text, status: "streaming", tools: [] }]);
    const box = div.querySelector(".msg.assistant .markdown")!;
    const words = (s: string) => s.replace(/\s+|\*/g, "");
    expect([...drawn.keys()].reduce((n, t) => n + t.length, 0)).toBeLessThanOrEqual(MARKDOWN_PER_FRAME + RUN);
    expect(box.textContent).toContain("The last line");
    expect(box.textContent).not.toContain("Paragraph 0 with");
    for (let k = 0; box.querySelector(".block-waiting") && k < 20; k++)
      await act(async () => {
        for (const r of reports) r([...watched].map((target) => ({ target, isIntersecting: true })));
        for (let i = 0; i < 3; i++) await tick();
      });
    expect(words(box.textContent ?? "")).toBe(words(text));
    expect(box.querySelectorAll("em").length).toBe(10);
    vi.unstubAllGlobals();
  });
});

describe("a flooded reply whose text is replaced", () => {
  it("waits anew for the new text's blocks and draws them as they come near", async () => {
    // The page's observer tells of each element once it starts watching it.
    const fresh: Element[] = [];
    const reports: ((e: unknown[]) => void)[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(cb: (e: unknown[]) => void) {
          reports.push(cb);
        }
        observe(el: Element) {
          fresh.push(el);
        }
        unobserve() {}
      },
    );
    const frames = stubFrames();
    const actions = noActions();
    const div = mount();
    const draw = (content: string, rev: number) =>
      act(async () => {
        root!.render(<Thread messages={[{ id: "a-1", role: "assistant", content, rev, status: "done", tools: [] }]} busy={false} actions={actions} />);
        await tick();
      });
    const flood = (word: string) => Array.from({ length: 60 }, (_, i) => `${word} ${i}: ${`${word} `.repeat(500)}\n\n`).join("");
    const waiting = () => div.querySelectorAll(".block-waiting").length;
    // A frame: the observer tells of what it started watching, the page draws.
    const frame = () =>
      act(async () => {
        const told = fresh.splice(0).map((target) => ({ target, isIntersecting: true }));
        for (const report of reports) report(told);
        const due = [...frames.values()];
        frames.clear();
        for (const fn of due) fn(0);
        await tick();
      });
    await draw(flood("first"), 0);
    await frame();
    expect(waiting()).toBeGreaterThan(0);
    await draw(flood("second"), 1);
    for (let k = 0; waiting() && k < 400; k++) await frame();
    expect(waiting()).toBe(0);
    const box = div.querySelector(".msg.assistant .markdown")!;
    expect(box.textContent!.replace(/\s+/g, "")).toBe(flood("second").replace(/\s+/g, ""));
    vi.unstubAllGlobals();
  });
});
