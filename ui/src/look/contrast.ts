// Contrast of colours as WCAG 2 defines it, for checking the style sheet's tokens.

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

// "#rgb", "#rrggbb" or "rgba(r, g, b, a)"; null for anything else.
export function parseColor(text: string): Rgba | null {
  const t = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(t);
  if (m) {
    const [r, g, b] = [...m[1]].map((c) => parseInt(c + c, 16));
    return { r, g, b, a: 1 };
  }
  m = /^#([0-9a-f]{6})$/.exec(t);
  if (m) {
    const n = parseInt(m[1], 16);
    return { r: n >> 16, g: (n >> 8) & 255, b: n & 255, a: 1 };
  }
  m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(t);
  if (m) return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a: m[4] === undefined ? 1 : Number(m[4]) };
  return null;
}

// A translucent colour painted over an opaque one.
export function over(top: Rgba, under: Rgba): Rgba {
  const mix = (a: number, b: number) => a * top.a + b * (1 - top.a);
  return { r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: 1 };
}

function luminance(c: Rgba): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

export function contrast(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The custom properties of the light scheme (the first `:root` block) and of
// the dark one (the light ones overlaid with the `prefers-color-scheme: dark` block).
export function schemesOf(css: string): { light: Record<string, string>; dark: Record<string, string> } {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const props = (block: string) => {
    const out: Record<string, string> = {};
    for (const m of block.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
    return out;
  };
  const rootAt = (from: number) => {
    const i = text.indexOf(":root", from);
    if (i < 0) return "";
    const open = text.indexOf("{", i);
    return text.slice(open + 1, text.indexOf("}", open));
  };
  const media = text.search(/@media\s*\(\s*prefers-color-scheme:\s*dark\s*\)/);
  const light = props(rootAt(0));
  const dark = media < 0 ? {} : props(rootAt(media));
  return { light, dark: { ...light, ...dark } };
}

// Each rule of a style sheet as its selector and its declarations.
export function rulesOf(css: string): { selector: string; decls: Record<string, string> }[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: { selector: string; decls: Record<string, string> }[] = [];
  for (const m of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const decls: Record<string, string> = {};
    for (const d of m[2].split(";")) {
      const at = d.indexOf(":");
      if (at > 0) decls[d.slice(0, at).trim()] = d.slice(at + 1).trim();
    }
    out.push({ selector: m[1].trim(), decls });
  }
  return out;
}
