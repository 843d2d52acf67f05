import { useEffect, useState } from "react";
import type { AppModel, AppState } from "../app/model";
import { resolveArgs, type OrgSkill } from "./localConfig";
import type { Resolution } from "./texts";

// The local configuration of the open folder (or of no folder), resolved again
// when the folder, the account, the organization's skills or the folder
// version changes (an answered notice bumps it).
export function useResolution<T = Resolution>(
  model: AppModel,
  state: AppState,
  folderId: string | null,
  orgSkills: OrgSkill[] | null = null,
  // Told each answer with the folder it was resolved for.
  onResolved?: (folderId: string | null, r: T | null) => void,
): T | null {
  const [resolution, setResolution] = useState<T | null>(null);
  useEffect(() => {
    if (state.phase !== "ready") return;
    let live = true;
    const a = resolveArgs(folderId, state.me, orgSkills);
    model.backend.localConfig(a.workspaceId as string, a.policy, a.orgSkills, a.commands).then(
      (r) => {
        if (!live) return;
        setResolution((r as T) ?? null);
        onResolved?.(folderId, (r as T) ?? null);
      },
      () => {
        if (!live) return;
        setResolution(null);
        onResolved?.(folderId, null);
      },
    );
    return () => void (live = false);
    // The callback is the caller's and may change every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [model, folderId, state.phase, state.folderVersion, state.me, orgSkills]);
  return resolution;
}
