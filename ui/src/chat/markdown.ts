export interface MarkdownProps {
  text: string;
  onLink?: (href: string) => void;
  // Drawn without a box of its own, as a run of blocks inside the box of
  // the reply, so that blocks drawn apart lay out as they do drawn together.
  run?: boolean;
  // Told where each top-level block of the text begins (offsets).
  onBlocks?: (starts: number[]) => void;
}

// A remark step that turns raw HTML into plain text, so that markup in a
// reply is shown as written and never becomes elements of the page.
interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

function walk(node: MdNode): void {
  if (node.type === "html") node.type = "text";
  for (const child of node.children ?? []) walk(child);
}

export function rawHtmlAsText() {
  return (tree: MdNode) => walk(tree);
}

// A streaming text cut into blocks at blank lines outside code fences, so
// that only its last block is parsed again as tokens arrive.
export function streamBlocks(text: string): string[] {
  return growBlocks(text, null).blocks;
}

// What a cut of a growing text keeps for the text that extends it: the text,
// the blocks that end with a whole line (no later text changes them) and
// where the rest begins. Outside a fence at every such cut, the scan goes on
// from there as it would from the start.
export interface Cut {
  text: string;
  done: string[];
  rest: number;
}

// Whether `text` extends the cut `prev`: `grew` when the caller knows it
// (the reply only had text appended), else read from the texts.
const extends_ = (text: string, prev: Cut | null, grew?: boolean): prev is Cut =>
  prev !== null && text.length >= prev.text.length && (grew ?? text.startsWith(prev.text));

export function growBlocks(text: string, prev: Cut | null): { blocks: string[]; cut: Cut } {
  const from = extends_(text, prev) ? prev : null;
  const done = from ? from.done.slice() : [];
  let start = from ? from.rest : 0;
  let fence: string | null = null;
  let pos = start;
  let last: string | null = null; // a block cut at a blank last line without its newline
  while (pos < text.length) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(pos, end);
    const m = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (m) {
      if (fence === null) fence = m[1][0];
      else if (m[1][0] === fence && nl >= 0) {
        // A closed code block is finished: it is drawn once, highlighted.
        fence = null;
        done.push(text.slice(start, end + 1));
        start = end + 1;
      }
    } else if (fence === null && line.trim() === "" && pos > start) {
      if (nl >= 0) {
        done.push(text.slice(start, end + 1));
        start = end + 1;
      } else {
        last = text.slice(start);
        break;
      }
    }
    pos = end + 1;
  }
  const blocks = done.slice();
  if (last !== null) blocks.push(last);
  else if (start < text.length) blocks.push(text.slice(start));
  return { blocks, cut: { text, done, rest: start } };
}

// A long plain text in pieces of about `size` characters, cut after white
// space where there is some: a growing text changes only its last piece.
export function plainPieces(text: string, size = 8_000): string[] {
  return growPieces(text, null, size).pieces;
}

// Every piece but the last is decided by the text it holds (and the next
// character): a text that extends the one cut before keeps those pieces.
export function growPieces(text: string, prev: Cut | null, size = 8_000, grew?: boolean): { pieces: string[]; cut: Cut } {
  const from = extends_(text, prev, grew) ? prev : null;
  const out = from ? from.done.slice() : [];
  let start = from ? from.rest : 0;
  while (text.length - start > size) {
    let cut = text.lastIndexOf(" ", start + size);
    if (cut <= start) cut = start + size;
    else cut += 1;
    out.push(text.slice(start, cut));
    start = cut;
  }
  const done = out.slice();
  out.push(text.slice(start));
  return { pieces: out, cut: { text, done, rest: start } };
}

// Items of an append-only list in groups of `size`: every group but the last
// is full and is the same array as in `prev`, so a view that draws a group
// only when its array changes draws the last one alone as the list grows.
export function regroup<T>(prev: readonly T[][], items: readonly T[], size: number): T[][] {
  const full = Math.floor(items.length / size);
  const out: T[][] = [];
  for (let g = 0; g < full; g++) out.push(g < prev.length && prev[g].length === size ? prev[g] : items.slice(g * size, (g + 1) * size));
  if (items.length > full * size) {
    const last = prev[full];
    out.push(last && last.length === items.length - full * size ? last : items.slice(full * size));
  }
  return out;
}

// A reply drawn block by block as it grows. Finished blocks (`done`) are
// never drawn again; the open part from `rest` is drawn whole each time, and
// what its drawing found (`parsed`: where its top-level blocks begin) moves
// all but its last block into `done`: in Markdown a block that another
// top-level block follows is closed, and no later text changes it. An open
// part too long to parse on every change is cut at blank lines outside code
// fences instead, scanned once, line by line.
export interface Flow {
  length: number;
  rev: number;
  done: string[];
  rest: number;
  parsed: { rest: number; length: number; starts: number[] } | null;
  // The line scan of a long open part: the next line to read, whether it
  // is inside a fence (and of which mark), and how far no line ends.
  scan: number;
  fence: string | null;
  searched: number;
}

export const PARSE_UP_TO = 50_000;

const fresh = (rev: number): Flow => ({ length: 0, rev, done: [], rest: 0, parsed: null, scan: 0, fence: null, searched: 0 });

// `rev` changes whenever the text was replaced rather than appended to.
export function flowOf(text: string, rev: number, prev: Flow | null, parseUpTo = PARSE_UP_TO): Flow {
  const from = prev && prev.rev === rev && text.length >= prev.length ? prev : fresh(rev);
  let { done, rest, scan, fence, searched } = from;
  const added: string[] = [];
  const p = from.parsed;
  if (p && p.rest === rest) {
    // Only whole lines count: a line still growing may yet join the block
    // before it ("2" becomes "2. two", an item of the list above).
    const whole = text.lastIndexOf("\n", rest + p.length - 1) + 1;
    const starts = p.starts.filter((s) => rest + s < whole);
    if (starts.length >= 2) {
      const cut = Math.max(rest, text.lastIndexOf("\n", rest + starts[starts.length - 1] - 1) + 1);
      if (cut > rest) {
        added.push(text.slice(rest, cut));
        rest = cut;
      }
    }
  }
  if (scan < rest) [scan, fence, searched] = [rest, null, rest];
  if (text.length - rest > parseUpTo) {
    // Whole lines only: a line still growing may yet open or close a fence.
    let blockFrom = rest;
    for (;;) {
      const nl = text.indexOf("\n", Math.max(scan, searched));
      if (nl < 0) {
        searched = text.length;
        break;
      }
      const line = text.slice(scan, nl);
      const m = /^ {0,3}(`{3,}|~{3,})/.exec(line);
      if (m) {
        if (fence === null) fence = m[1][0];
        else if (m[1][0] === fence) {
          fence = null;
          added.push(text.slice(blockFrom, nl + 1));
          blockFrom = nl + 1;
        }
      } else if (fence === null && line.trim() === "" && scan > blockFrom) {
        added.push(text.slice(blockFrom, nl + 1));
        blockFrom = nl + 1;
      }
      scan = nl + 1;
      searched = scan;
    }
    rest = blockFrom;
  }
  if (added.length) done = done.concat(added);
  const parsed = p && p.rest === rest ? p : null;
  return { length: text.length, rev, done, rest, parsed, scan, fence, searched };
}
