// The page's areas from the bottom up. An area imports only itself and the
// areas before it; the files at the top of src/ (the entry, the app root)
// sit above them all. A new area takes its place here.
export const LAYERS = [
  "platform",
  "look",
  "backend",
  "storage",
  "apps",
  "connections",
  "app",
  "links",
  "chat",
  "panels",
  "sidebar",
  "signin",
  "skills",
  "settings",
  "activity",
  "orgmap",
  "folder",
  "composer",
  "frame",
];

// The area of a file named relative to src/ without its extension; "" for
// the files at the top.
export function areaOf(file: string): string {
  const slash = file.indexOf("/");
  return slash < 0 ? "" : file.slice(0, slash);
}

function rank(area: string): number {
  return area === "" ? LAYERS.length : LAYERS.indexOf(area);
}

// Does an import from `from` of `to` (both relative to src/) run up the layers.
export function wrongWay(from: string, to: string): boolean {
  const a = areaOf(from);
  const b = areaOf(to);
  if (a === b) return false;
  return rank(b) > rank(a) || rank(b) < 0;
}

// The module names a file imports: static imports and re-exports, side-effect
// imports and dynamic import() calls. Comments are left out.
export function importsOf(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  const out: string[] = [];
  const forms = /(?:^|[;\n])\s*(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;
  for (const m of code.matchAll(forms)) out.push(m[1] ?? m[2]);
  return out;
}

// Each loop of imports among files, once, as "a -> b -> a" from its least name.
export function loopsIn(graph: Map<string, string[]>): string[] {
  const found = new Set<string>();
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string) => {
    state.set(node, "open");
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (!graph.has(next)) continue;
      if (state.get(next) === "open") {
        const loop = path.slice(path.indexOf(next));
        const least = loop.indexOf([...loop].sort()[0]);
        const turned = [...loop.slice(least), ...loop.slice(0, least)];
        found.add([...turned, turned[0]].join(" -> "));
      } else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(node, "done");
  };
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) visit(node);
  return [...found].sort();
}
