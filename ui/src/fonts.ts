// The faces the first frame draws with: the text face and the display face of
// styles.css (--font-text, --font-display), at sizes whose latin subsets cover
// the first screens.
export const FIRST_FACES = ["15px 'Inter Variable'", "20px 'Newsreader Variable'"] as const;

// Starts loading those faces. A first layout that meets them still unloaded
// measures its text in the fallback fonts, which it must first look up, and is
// laid out and painted again when they arrive.
export function loadFirstFaces(fonts: Pick<FontFaceSet, "load"> | undefined): void {
  if (!fonts) return;
  for (const face of FIRST_FACES) fonts.load(face).catch(() => {});
}
