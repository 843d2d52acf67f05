// Which finished blocks of a reply are drawn as Markdown yet. Parsing
// Markdown costs about a millisecond a kilobyte here, so a reply of many
// paragraphs that came at once and was drawn at once stalled the page for a
// second a megabyte. A frame draws at most `MARKDOWN_PER_FRAME` characters of
// Markdown, the newest blocks first (the reader follows the end); the others
// wait in their places until they come near the view.
export const MARKDOWN_PER_FRAME = 8_000;
// What setting up one Markdown drawing costs, in characters of its text:
// about a millisecond, whatever the text (the parser's tables are built for
// each). Blocks finished together are drawn together for it, up to `RUN`
// characters in one drawing.
export const SETUP = 1_000;
export const RUN = 6_000;

// Joins consecutive blocks into runs of at most `size` characters; a block
// longer than that is a run of its own. The runs' texts are the blocks' texts
// one after the other, so parsed together they read as the whole text does.
export function joinRuns(blocks: readonly string[], size = RUN): string[] {
  const out: string[] = [];
  let run = "";
  for (const b of blocks) {
    if (run && run.length + b.length > size) {
      out.push(run);
      run = "";
    }
    run += b;
  }
  if (run) out.push(run);
  return out;
}

// Whether a streaming reply's open part (the block still growing) is drawn
// as Markdown again this frame. Each drawing parses all of it, so a block
// that grows long (a long paragraph, a long code block) drawn every frame
// cost each frame its whole length, and the reply its square. Drawn again
// when it fits a frame's budget, or once the frames it waited have saved
// what it costs (`saved`); meanwhile its last drawing stays as it was.
export function openDue(saved: number, cost: number): boolean {
  return cost <= MARKDOWN_PER_FRAME + saved;
}

export interface Lazy {
  // One flag a block, in the reply's order: drawn as Markdown.
  drawn: boolean[];
  // How many are not.
  waiting: number;
}

export const freshLazy = (): Lazy => ({ drawn: [], waiting: 0 });

// Takes in the blocks that came (they wait), then marks blocks drawn from
// the last one back while their lengths fit `budget`: the new ones, and of
// the others those `wanted` (near the view); the newest of them is drawn
// even over the budget, so every frame moves on. A block that `free` says
// needs no Markdown is drawn at no cost. Answers the indices marked, newest
// first.
export function drawSome(
  lazy: Lazy,
  blocks: readonly string[],
  budget: number,
  free: (b: string) => boolean,
  wanted: (i: number) => boolean = () => true,
): number[] {
  const fresh = lazy.drawn.length;
  for (let i = lazy.drawn.length; i < blocks.length; i++) {
    lazy.drawn.push(false);
    lazy.waiting++;
  }
  const marked: number[] = [];
  let paid = false;
  for (let i = blocks.length - 1; i >= 0 && lazy.waiting > 0; i--) {
    if (lazy.drawn[i] || (i < fresh && !wanted(i))) continue;
    const cost = free(blocks[i]) ? 0 : SETUP + blocks[i].length;
    if (cost > budget && paid) break;
    if (cost > 0) paid = true;
    budget -= cost;
    lazy.drawn[i] = true;
    lazy.waiting--;
    marked.push(i);
  }
  return marked;
}

// Which blocks of a place whose top is at `top` lie within `zone` (the view
// and its margins), by their guessed heights: all of them when either is
// unknown, and at least the one nearest the zone.
export function nearOnes(heights: readonly number[], top: number | undefined, zone: { top: number; bottom: number } | null | undefined): number[] {
  if (top === undefined || !zone) return heights.map((_, i) => i);
  const out: number[] = [];
  let y = top;
  for (const [i, h] of heights.entries()) {
    if (y + h > zone.top && y < zone.bottom) out.push(i);
    y += h;
  }
  if (!out.length) out.push(y <= zone.top ? heights.length - 1 : 0);
  return out;
}
