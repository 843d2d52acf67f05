// A long message the person sent (a pasted log, a whole file) shows folded to
// its start, so one message never fills the thread; "Show all" opens it.

export const FOLD_LINES = 12;
export const FOLD_CHARS = 1200;

// The start that shows while folded, or null when the text is short enough to show whole.
export function foldedStart(text: string, lines = FOLD_LINES, chars = FOLD_CHARS): string | null {
  let end = text.length;
  let seen = 0;
  for (let i = text.indexOf("\n"); i >= 0 && i < end; i = text.indexOf("\n", i + 1)) {
    if (++seen === lines) {
      end = i;
      break;
    }
  }
  end = Math.min(end, chars);
  if (end >= text.length) return null;
  // Never cut a character in two.
  const unit = text.charCodeAt(end);
  if (end > 0 && unit >= 0xdc00 && unit <= 0xdfff) end--;
  // A fold that hides only a little shows the whole.
  if (text.length - end <= chars / 4 && text.slice(end).split("\n").length <= 3) return null;
  return text.slice(0, end).trimEnd();
}
