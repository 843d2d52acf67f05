// @vitest-environment happy-dom
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { markFocus, returnFocus, useFocusReturn, useTakeFocus } from "./focus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

const html = (text: string) => {
  document.body.innerHTML = text;
};
const el = (css: string) => document.querySelector<HTMLElement>(css)!;
const focused = () => {
  const a = document.activeElement as HTMLElement | null;
  return a && a !== document.body ? a.id || a.getAttribute("aria-label") || a.tagName : null;
};

describe("returning the focus", () => {
  // Each case: the page when the thing opened (the opener focused), what the
  // close left, and where the focus ends.
  it.each<[string, string, (opener: HTMLElement) => Element | null, string | null]>([
    ["to the opener when the focus fell with the closed panel", `<button id="open" aria-label="Activity">A</button><aside><input id="in"></aside>`,
      () => { el("#in").focus(); const at = document.activeElement; el("aside").remove(); return at; }, "open"],
    ["to the opener drawn again, found by its name", `<div id="frame"><button aria-label="Settings">S</button></div>`,
      () => { const at = document.activeElement; html(`<div id="frame2"><button aria-label="Other">O</button><button aria-label="Settings">S</button></div>`); return at; }, "Settings"],
    ["to the opener drawn again, found by its text when it has no name", `<button>Map</button>`,
      () => { const at = document.activeElement; html(`<button>New chat</button><button id="again">Map</button>`); return at; }, "again"],
    ["past a disabled twin to the usable one", `<button aria-label="Files">F</button>`,
      () => { const at = document.activeElement; html(`<button aria-label="Files" disabled>F</button><button id="ok" aria-label="Files">F</button>`); return at; }, "ok"],
    ["to the opener even when the new view focused itself", `<button aria-label="Settings">S</button>`,
      () => { const at = document.activeElement; html(`<button aria-label="Settings">S</button><textarea id="box"></textarea>`); el("#box").focus(); return at; }, "Settings"],
    ["nowhere new when the person had moved on to something still there", `<button id="open">A</button><textarea id="box"></textarea><aside></aside>`,
      () => { el("#box").focus(); el("aside").remove(); return document.activeElement; }, "box"],
    ["nowhere when nothing like the opener is left", `<button aria-label="Map">M</button>`,
      () => { const at = document.activeElement; html(`<p>gone</p>`); return at; }, null],
  ])("goes %s", (_, page, close, want) => {
    html(page);
    document.querySelector<HTMLElement>("button")!.focus();
    const mark = markFocus(document);
    expect(mark).not.toBeNull();
    const atClose = close(mark!.el);
    returnFocus(document, mark, atClose);
    expect(focused()).toBe(want);
  });

  it("marks nothing when nothing has the focus", () => {
    html(`<button>A</button>`);
    expect(markFocus(document)).toBeNull();
    expect(returnFocus(document, null, null)).toBeNull();
  });
});

// A frame whose opener is replaced by the opened screen, as settings replace the chat layout.
function Screens() {
  const [open, setOpen] = useState<"settings" | "panel" | null>(null);
  useFocusReturn(open);
  if (open === "settings") return <Dialog close={() => setOpen(null)} />;
  return (
    <div>
      <button type="button" aria-label="Settings" onClick={() => setOpen("settings")}>
        S
      </button>
      <button type="button" aria-label="Activity" onClick={() => setOpen(open ? null : "panel")}>
        A
      </button>
      <textarea aria-label="Message" autoFocus={open === null} />
      {open === "panel" ? (
        <aside>
          <button type="button" aria-label="Close panel" onClick={() => setOpen(null)}>
            x
          </button>
        </aside>
      ) : null}
    </div>
  );
}
function Dialog({ close }: { close(): void }) {
  const ref = useTakeFocus<HTMLDivElement>();
  return (
    <div role="dialog" aria-label="Settings screen" tabIndex={-1} ref={ref}>
      <button type="button" aria-label="Close settings" onClick={close}>
        x
      </button>
    </div>
  );
}

describe("a screen, panel or dialog", () => {
  const press = (label: string) => act(() => el(`[aria-label="${label}"]`).click());
  const mount = () => {
    const root = createRoot(document.body.appendChild(document.createElement("div")));
    act(() => root.render(<Screens />));
    return root;
  };

  it("takes the focus when it opens and gives it back to its opener, drawn again, when it closes", () => {
    const root = mount();
    el('[aria-label="Settings"]').focus();
    press("Settings");
    expect(focused()).toBe("Settings screen");
    press("Close settings");
    expect(focused()).toBe("Settings");
    act(() => root.unmount());
  });

  it("gives the focus back from inside a closed panel, and leaves it where the person put it", () => {
    const root = mount();
    el('[aria-label="Activity"]').focus();
    press("Activity");
    el('[aria-label="Close panel"]').focus();
    press("Close panel");
    expect(focused()).toBe("Activity");
    press("Activity");
    el('[aria-label="Message"]').focus();
    press("Activity");
    expect(el("aside")).toBeNull();
    expect(focused()).toBe("Message");
    act(() => root.unmount());
  });
});
