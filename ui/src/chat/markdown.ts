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
  const out: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let pos = 0;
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
        out.push(text.slice(start, end + 1));
        start = end + 1;
      }
    } else if (fence === null && line.trim() === "" && pos > start) {
      out.push(text.slice(start, end + 1));
      start = end + 1;
    }
    pos = end + 1;
  }
  if (start < text.length) out.push(text.slice(start));
  return out;
}

// A long plain text in pieces of about `size` characters, cut after white
// space where there is some: a growing text changes only its last piece.
export function plainPieces(text: string, size = 8_000): string[] {
  const out: string[] = [];
  let start = 0;
  while (text.length - start > size) {
    let cut = text.lastIndexOf(" ", start + size);
    if (cut <= start) cut = start + size;
    else cut += 1;
    out.push(text.slice(start, cut));
    start = cut;
  }
  out.push(text.slice(start));
  return out;
}
