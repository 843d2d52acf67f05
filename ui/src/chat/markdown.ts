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

// A long plain text in pieces of about `size` characters, cut after white
// space where there is some: a growing text changes only its last piece.
export function plainPieces(text: string, size = PIECE): string[] {
  const [pieces, rest] = cutPieces([], text, size);
  return [...pieces, rest];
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
// never drawn again; the open part (`open`, from `rest`) is drawn whole each
// time, and what its drawing found (`parsed`: where its top-level blocks
// begin) moves all but its last block into `done`: in Markdown a block that
// another top-level block follows is closed, and no later text changes it.
// An open part too long to parse on every change is plain text, cut at
// blank lines outside code fences instead.
//
// Only the text added since the last cut is read (`more`): reading a long
// reply's whole text copies all of it each time (an appended-to string is
// joined when it is first read), which for a 24 MB reply took 20-30 ms.
export interface Flow {
  length: number;
  rev: number;
  done: string[];
  rest: number;
  open: string;
  // Told by the open part's drawing, read by the next change.
  parsed: { rest: number; length: number; starts: number[] } | null;
  // The lines of the open part, read as they come: the fence it is inside
  // (its mark), the first characters of the line not yet ended, whether
  // that line is blank so far, and whether the block has a line with text.
  fence: string | null;
  head: string;
  blank: boolean;
  filled: boolean;
  // A long open part in plain pieces: all but the last (`tail`).
  pieces: string[];
  tail: string;
}

export const PARSE_UP_TO = 50_000;
export const PIECE = 8_000;
// An open part longer than this (a burst of text that came at once) is cut
// where its blocks surely end before it is parsed: parsed whole, a burst of
// 45 KB cost the frame 40 ms.
export const CUT_FROM = 8_000;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK = /^[ \t]*$/;

const fresh = (rev: number): Flow => ({
  length: 0,
  rev,
  done: [],
  rest: 0,
  open: "",
  parsed: null,
  fence: null,
  head: "",
  blank: true,
  filled: false,
  pieces: [],
  tail: "",
});

type Lines = Pick<Flow, "fence" | "head" | "blank" | "filled">;
const noLines: Lines = { fence: null, head: "", blank: true, filled: false };

// Reads `text` (which follows what `at` has read) line by line; answers
// where in `text` the blocks it ends end (after their line), the last first.
function readLines(at: Lines, text: string, cuts: number[]): Lines {
  let { fence, head, blank, filled } = at;
  let pos = 0;
  for (;;) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    if (head.length < 16) head += text.slice(pos, Math.min(end, pos + 16 - head.length));
    if (blank) blank = BLANK.test(text.slice(pos, end));
    if (nl < 0) break;
    const m = FENCE.exec(head);
    if (m) {
      if (fence === null) fence = m[1][0];
      else if (m[1][0] === fence) {
        // A closed code block is finished.
        fence = null;
        cuts.push(nl + 1);
        filled = false;
      }
    } else if (fence === null && blank) {
      if (filled) {
        cuts.push(nl + 1);
        filled = false;
      }
    } else filled = true;
    if (m && fence !== null) filled = true;
    head = "";
    blank = true;
    pos = nl + 1;
  }
  return { fence, head, blank, filled };
}

// Where in `text` a top-level block surely ends, as Markdown reads it: after
// blank lines outside code fences, before a whole line (or one long enough to
// tell) that starts at its left edge, so it cannot continue an indented
// block or a paragraph, and is not an item of a list the block began; not
// after a block begun by an HTML tag (a comment or a <pre> may hold blank lines).
const LIST_ITEM = /^([-+*]|\d{1,9}[.)])([ \t]|$)/;
export function blockEnds(text: string): number[] {
  const out: number[] = [];
  let fence: string | null = null;
  // The block so far has text, a blank line followed it, it began with a
  // tag, it began with a list item.
  let filled = false;
  let after = false;
  let html = false;
  let list = false;
  for (let pos = 0; pos < text.length; ) {
    const nl = text.indexOf("\n", pos);
    const end = nl < 0 ? text.length : nl;
    const head = text.slice(pos, Math.min(end, pos + 16));
    if (fence !== null) {
      const m = FENCE.exec(head);
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && BLANK.test(text.slice(pos + m[0].length, end))) fence = null;
    } else if (BLANK.test(text.slice(pos, end))) {
      if (nl >= 0 && filled) after = true;
    } else {
      // A line still coming may yet become a list item ("2" becomes "2. two").
      if (nl < 0 && end - pos < 12) break;
      const item = LIST_ITEM.test(head);
      const starts = !filled || (after && !html && !/^[ \t]/.test(head) && !(item && list));
      if (starts) {
        if (filled) out.push(pos);
        [html, list] = [/^ {0,3}</.test(head), item];
      }
      [filled, after] = [true, false];
      // A line of backticks with one in its info string is not a fence.
      const m = FENCE.exec(head);
      if (m && !(m[1][0] === "`" && text.slice(pos + m[0].length, end).includes("`"))) fence = m[1];
    }
    if (nl < 0) break;
    pos = nl + 1;
  }
  return out;
}

// Cuts the tail of a plain text into pieces of about `PIECE` characters,
// after white space where there is some.
function cutPieces(pieces: string[], tail: string, size = PIECE): [string[], string] {
  if (tail.length <= size) return [pieces, tail];
  const out = pieces.slice();
  let start = 0;
  while (tail.length - start > size) {
    let cut = tail.lastIndexOf(" ", start + size);
    if (cut <= start) cut = start + size;
    else cut += 1;
    out.push(tail.slice(start, cut));
    start = cut;
  }
  return [out, tail.slice(start)];
}

// `rev` changes whenever the text was replaced rather than appended to;
// `more(from, to)` gives the text from offset `from` to `to` (by default read
// from `text`, which is then read whole). At most `budget` characters more
// than `prev` had are taken in (the flow's `length` says how far it got); a
// character of two code units is never cut in two.
export function flowOf(
  text: string,
  rev: number,
  prev: Flow | null,
  parseUpTo = PARSE_UP_TO,
  more: (from: number, to: number) => string = (from, to) => text.slice(from, to),
  budget = Infinity,
  cutFrom = CUT_FROM,
): Flow {
  const from = prev && prev.rev === rev && text.length >= prev.length ? prev : fresh(rev);
  const upTo = Math.min(text.length, from.length + budget);
  let added = upTo > from.length ? more(from.length, upTo) : "";
  if (upTo < text.length && /[\uD800-\uDBFF]$/.test(added))
    added = added.length > 1 ? added.slice(0, -1) : more(from.length, upTo + 1);
  const length = from.length + added.length;
  let { done, rest, open, pieces, tail } = from;
  const finished: string[] = [];
  open += added;
  const p = from.parsed;
  let cutByParse = false;
  if (p && p.rest === rest) {
    // Only whole lines count: a line still growing may yet join the block
    // before it ("2" becomes "2. two", an item of the list above).
    const whole = open.lastIndexOf("\n", p.length - 1) + 1;
    const starts = p.starts.filter((s) => s < whole);
    if (starts.length >= 2) {
      const cut = Math.max(0, open.lastIndexOf("\n", starts[starts.length - 1] - 1) + 1);
      if (cut > 0) {
        finished.push(open.slice(0, cut));
        open = open.slice(cut);
        rest += cut;
        cutByParse = true;
      }
    }
  }
  let lines: Lines = noLines;
  if (open.length > parseUpTo) {
    // Long: plain text, cut at blank lines and closed fences. A part that
    // was long already has its lines read up to the added text.
    const wasLong = from === prev && from.open.length > parseUpTo && !cutByParse;
    const cuts: number[] = [];
    lines = wasLong ? readLines(from, added, cuts) : readLines(noLines, open, cuts);
    const base = wasLong ? open.length - added.length : 0;
    let at = 0;
    for (const c of cuts) {
      finished.push(open.slice(at, base + c));
      at = base + c;
    }
    if (at > 0) {
      open = open.slice(at);
      rest += at;
    }
    if (open.length > parseUpTo) [pieces, tail] = wasLong && at === 0 ? cutPieces(pieces, tail + added) : cutPieces([], open);
    else [pieces, tail] = [[], ""];
  } else {
    [pieces, tail] = [[], ""];
    if (open.length > cutFrom) {
      let at = 0;
      for (const c of blockEnds(open)) {
        finished.push(open.slice(at, c));
        at = c;
      }
      if (at > 0) {
        open = open.slice(at);
        rest += at;
      }
    }
  }
  if (finished.length) done = done.concat(finished);
  // What the open part's next drawing finds comes with it.
  return { length, rev, done, rest, open, parsed: null, ...lines, pieces, tail };
}

// The text a reply's appends added from offset `from` on (up to `to`), read
// from the appends alone (see `Grown` in state.ts).
export function grownFrom(chunks: readonly string[], count: number, length: number, from: number, to = length): string {
  const parts: string[] = [];
  let at = length;
  let i = count - 1;
  // The appends after `to` are passed over unread.
  for (; i >= 0 && at - chunks[i].length >= to; i--) at -= chunks[i].length;
  for (; i >= 0 && at > from; i--) {
    parts.push(chunks[i]);
    at -= chunks[i].length;
  }
  return parts.reverse().join("").slice(from - at, to - at);
}
