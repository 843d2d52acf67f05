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
): T | null {
  const [resolution, setResolution] = useState<T | null>(null);
  useEffect(() => {
    if (state.phase !== "ready") return;
    let live = true;
    const a = resolveArgs(folderId, state.me, orgSkills);
    model.backend.localConfig(a.workspaceId as string, a.policy, a.orgSkills, a.commands).then(
      (r) => live && setResolution((r as T) ?? null),
      () => live && setResolution(null),
    );
    return () => void (live = false);
  }, [model, folderId, state.phase, state.folderVersion, state.me, orgSkills]);
  return resolution;
}
