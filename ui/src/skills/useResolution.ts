import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { resolveArgs } from "../composer/localConfig";
import type { Resolution } from "./texts";

// The open folder's local configuration, resolved again when the folder, the
// account or the folder version changes (an answered notice bumps it).
export function useResolution(model: AppModel, state: AppState, folderId: string | null): Resolution | null {
  const [resolution, setResolution] = useState<Resolution | null>(null);
  useEffect(() => {
    if (!folderId || state.phase !== "ready") {
      setResolution(null);
      return;
    }
    let live = true;
    const a = resolveArgs(folderId, state.me, null);
    model.backend.localConfig(folderId, a.policy, a.orgSkills, a.commands).then(
      (r) => live && setResolution((r as Resolution) ?? null),
      () => live && setResolution(null),
    );
    return () => void (live = false);
  }, [model, folderId, state.phase, state.folderVersion, state.me]);
  return resolution;
}
