// Where the focus goes back when a panel, screen or dialog closes. The control
// that opened it may have been drawn again in the meantime (a screen replaces
// the frame), so the mark also keeps what finds it again: its kind and its name.
import { useEffect, useRef, type RefObject } from "react";

export interface FocusMark {
  el: HTMLElement;
  tag: string;
  label: string | null;
  text: string;
}

const nameOf = (el: Element) => ({ label: el.getAttribute("aria-label"), text: (el.textContent ?? "").trim() });

// What has the focus now; null when nothing does.
export function markFocus(doc: Document): FocusMark | null {
  const el = doc.activeElement;
  if (!(el instanceof doc.defaultView!.HTMLElement) || el === doc.body) return null;
  return { el, tag: el.tagName, ...nameOf(el) };
}

const usable = (el: HTMLElement) => el.isConnected && !el.hasAttribute("disabled") && !el.closest("[hidden], [inert]");

// The element of the mark, or the one drawn in its place.
export function findMark(doc: Document, mark: FocusMark): HTMLElement | null {
  if (usable(mark.el)) return mark.el;
  const same = [...doc.querySelectorAll<HTMLElement>(mark.tag)].filter((el) => {
    const n = nameOf(el);
    return mark.label !== null ? n.label === mark.label : n.label === null && n.text === mark.text;
  });
  return same.find(usable) ?? null;
}

// Puts the focus back on the mark once the thing it opened has closed, unless
// the focus sits where it was at the close on something still there (the
// person had moved on: the composer, the panel's own toggle). `atClose` is
// what had the focus just before the close.
export function returnFocus(doc: Document, mark: FocusMark | null, atClose: Element | null): HTMLElement | null {
  if (atClose && atClose !== doc.body && atClose.isConnected && doc.activeElement === atClose) return null;
  const target = mark ? findMark(doc, mark) : null;
  target?.focus();
  return target;
}

// Marks the focus when `open` turns from null to a name, and returns it when
// it goes back to null. Both are read while rendering, before the change
// replaces what had the focus.
export function useFocusReturn(open: string | null): void {
  const last = useRef<string | null>(null);
  const mark = useRef<FocusMark | null>(null);
  const atClose = useRef<Element | null | undefined>(undefined);
  if (open !== last.current && typeof document !== "undefined") {
    if (last.current === null) mark.current = markFocus(document);
    else if (open === null) atClose.current = document.activeElement;
    last.current = open;
  }
  useEffect(() => {
    if (open !== null || atClose.current === undefined) return;
    returnFocus(document, mark.current, atClose.current);
    atClose.current = undefined;
    mark.current = null;
  }, [open]);
}

// Focuses an element once it is drawn: a dialog takes the focus when it opens.
export function useTakeFocus<T extends HTMLElement>(): RefObject<T> {
  const ref = useRef<T>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}
