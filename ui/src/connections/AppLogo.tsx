import { useEffect, useSyncExternalStore } from "react";
import { iconPaths, loadIconPaths, onIconPaths, pickLogo } from "./logo";

export function AppLogo({ slug, name, size = 34 }: { slug: string; name: string; size?: number }) {
  const drawn = useSyncExternalStore(onIconPaths, iconPaths, iconPaths);
  const pick = pickLogo(slug, name, drawn);
  // A tile without a logo file may have a drawn mark: fetch the table's marks.
  const lettered = pick.kind === "glyph" && !drawn;
  useEffect(() => {
    if (lettered) void loadIconPaths();
  }, [lettered]);
  const tile = { width: size, height: size, borderRadius: size * 0.26 } as const;
  if (pick.kind === "file")
    return (
      <span className="app-logo plate" style={tile} aria-hidden="true">
        <img src={pick.url} alt="" width={size * 0.62} height={size * 0.62} />
      </span>
    );
  if (pick.kind === "path")
    return (
      <span className="app-logo plate" style={tile} aria-hidden="true">
        <svg viewBox="0 0 24 24" width={size * 0.56} height={size * 0.56}>
          <path d={pick.path} fill={pick.color} />
        </svg>
      </span>
    );
  return (
    <span className="app-logo" style={{ ...tile, background: pick.color, fontSize: size * pick.fontScale }} aria-hidden="true">
      {pick.glyph}
    </span>
  );
}
