export interface MarkdownProps {
  text: string;
  onLink?: (href: string) => void;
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

const extends_ = (text: string, prev: Cut | null): prev is Cut =>
  prev !== null && text.length >= prev.text.length && text.startsWith(prev.text);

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
export function growPieces(text: string, prev: Cut | null, size = 8_000): { pieces: string[]; cut: Cut } {
  const from = extends_(text, prev) ? prev : null;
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
