// @vitest-environment happy-dom
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { Composer, type ComposerProps } from "./Composer";
import type { SkillEntry } from "./slash";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: ReturnType<typeof createRoot> | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

interface Log {
  sent: string[];
  commands: string[];
  stops: number;
  draft: () => string;
}

function mount(over: Partial<ComposerProps> = {}, skills: SkillEntry[] | null = [{ handle: "release", source: "project" }]): Log {
  const log: Log = { sent: [], commands: [], stops: 0, draft: () => "" };
  function Harness() {
    const [draft, setDraft] = useState("");
    log.draft = () => draft;
    return (
      <Composer
        draft={draft}
        setDraft={setDraft}
        submit={(t) => {
          log.sent.push(t);
          setDraft("");
        }}
        busy={false}
        stop={() => void log.stops++}
        stopping={false}
        attachment={null}
        attach={() => {}}
        removeAttachment={() => {}}
        plan={false}
        setPlan={() => {}}
        tier="auto"
        setTier={() => {}}
        command={async (n, a) => {
          log.commands.push(`${n}|${a}`);
          return n === "help" ? null : `ran ${n}`;
        }}
        skills={skills}
        loadOrgSkills={() => {}}
        skillsComplete={true}
        {...over}
      />
    );
  }
  const div = document.createElement("div");
  document.body.appendChild(div);
  root = createRoot(div);
  act(() => root!.render(<Harness />));
  return log;
}

const box = () => document.querySelector("textarea")!;
function type(text: string) {
  const el = box();
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function key(k: string, init: KeyboardEventInit = {}) {
  act(() => {
    box().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });
}
const highlighted = () => document.querySelector('[role="option"][aria-selected="true"]')?.textContent ?? null;
const menu = () => document.querySelector('[role="listbox"]');

describe("the composer's keys", () => {
  it("arrows wrap around the menu, Tab picks, Escape closes it until the draft changes", async () => {
    const log = mount();
    type("/mo");
    expect(menu()?.getAttribute("aria-label")).toBe("Commands and skills");
    expect(highlighted()).toMatch(/^\/model/);
    key("ArrowUp");
    expect(highlighted()).toMatch(/^\/mode /);
    key("ArrowDown");
    expect(highlighted()).toMatch(/^\/model/);
    key("Tab");
    expect(log.draft()).toBe("/model ");
    expect(menu()).toBeNull();
    type("/re");
    key("Escape");
    expect(menu()).toBeNull();
    type("/rel");
    expect(menu()?.getAttribute("aria-label")).toBe("Skills");
    key("Enter");
    expect(log.draft()).toBe("/release ");
  });

  it("Enter runs a command without an argument; help leaves / and the full menu", async () => {
    const log = mount();
    type("/he");
    await act(async () => key("Enter"));
    expect(log.commands).toEqual(["help|"]);
    expect(log.draft()).toBe("");
    type("/");
    expect(document.querySelectorAll('[role="option"]').length).toBe(18);
  });

  it("Shift+Enter and a composing input method do not submit; Enter does", () => {
    const log = mount();
    type("hello");
    key("Enter", { shiftKey: true });
    key("Enter", { isComposing: true } as KeyboardEventInit);
    expect(log.sent).toEqual([]);
    key("Enter");
    expect(log.sent).toEqual(["hello"]);
  });

  it("a misspelt command is not sent and its note goes when the draft changes", async () => {
    const log = mount();
    type("/modle ask");
    await act(async () => key("Enter"));
    expect(log.sent).toEqual([]);
    expect(document.querySelector(".composer-note")?.textContent).toBe("/modle isn't a command. Did you mean /mode?");
    type("/modle as");
    expect(document.querySelector(".composer-note")).toBeNull();
  });

  it("Escape stops a running reply when the menu is closed", () => {
    const log = mount({ busy: true });
    type("x");
    key("Escape");
    expect(log.stops).toBe(1);
  });

  it("shows the upload's progress, then its characters", () => {
    mount({ attachment: { name: "a.csv", state: "uploading", progress: 0.5 } });
    const bar = document.querySelector('progress[aria-label="Upload progress"]') as HTMLProgressElement;
    expect(bar.value).toBe(0.5);
    expect((document.querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(true);
    act(() => root!.unmount());
    mount({ attachment: { name: "a.csv", state: "ready", progress: 1, fileId: "f", chars: 1234 } });
    expect(document.querySelector(".attachment")?.textContent).toContain("1,234 characters · ready");
  });
});
