// What a key in the message box does, given the menu's state.

export interface KeyInput {
  key: string;
  shift: boolean;
  composing: boolean;
}

export interface KeyState {
  menuOpen: boolean;
  entries: number;
  highlighted: number;
  busy: boolean;
}

export type KeyAction =
  | { kind: "none" }
  | { kind: "highlight"; index: number }
  | { kind: "choose"; index: number }
  | { kind: "closeMenu" }
  | { kind: "stop" }
  | { kind: "submit" };

export function keyAction(k: KeyInput, s: KeyState): KeyAction {
  if (s.menuOpen && s.entries > 0) {
    if (k.key === "ArrowDown") return { kind: "highlight", index: (s.highlighted + 1) % s.entries };
    if (k.key === "ArrowUp") return { kind: "highlight", index: (s.highlighted - 1 + s.entries) % s.entries };
    if ((k.key === "Tab" || k.key === "Enter") && !k.shift && !k.composing) return { kind: "choose", index: s.highlighted };
    if (k.key === "Escape") return { kind: "closeMenu" };
    return { kind: "none" };
  }
  if (k.key === "Escape" && s.busy) return { kind: "stop" };
  if (k.key === "Enter" && !k.shift && !k.composing) return { kind: "submit" };
  return { kind: "none" };
}
