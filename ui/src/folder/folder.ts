// The folder panel's logic: the mode menu and its policy caps, the export
// line, undoing changes with its question, the check switch, the lines of
// background commands.
import { capMode, fullyFreeOffered } from "../app/folders";
import { here } from "../platform/words";

export { capMode };

export const MODES = [
  { mode: "ask", label: "Ask", description: "Asks before each change to a file and each command" },
  { mode: "accept_edits", label: "Accept edits", description: "Changes files in the folder without asking; asks before commands" },
  {
    mode: "workspace",
    label: "Workspace free",
    description: "Changes files and runs commands in the folder without asking (commands in the sandbox)",
  },
  {
    mode: "free",
    label: "Fully free",
    description: `Nothing asks and nothing is sandboxed, anywhere on ${here("this Mac")}, git push and app actions included`,
  },
] as const;

export interface ModeOption {
  value: string;
  label: string;
  disabled: boolean;
  title?: string;
}

export interface MenuInput {
  allowed: string[] | null | undefined;
  note: string | null | undefined;
  folderOpen: boolean;
  // The selected mode: "free" while the chat is in Fully free.
  selected: string;
  free: boolean;
  sandbox: boolean;
}

export function modeOptions(m: MenuInput): ModeOption[] {
  const out: ModeOption[] = [];
  const noFolder = m.folderOpen ? undefined : "Applies to the folder this chat opens";
  for (const d of MODES.slice(0, 3)) {
    const off = !!m.allowed && !m.allowed.includes(d.mode) && m.selected !== d.mode;
    out.push(
      off
        ? { value: d.mode, label: `${d.label} (off by policy)`, disabled: true, title: m.note ?? undefined }
        : { value: d.mode, label: d.label, disabled: false, title: noFolder },
    );
  }
  const offered = fullyFreeOffered(m.allowed);
  if (offered || m.free) out.push({ value: "free", label: "Fully free", disabled: false, title: noFolder });
  else if (m.note) out.push({ value: "free", label: "Fully free (off by policy)", disabled: true, title: m.note });
  return out;
}

export function menuTooltip(m: MenuInput): string {
  const d = MODES.find((x) => x.mode === m.selected) ?? MODES[0];
  let t: string = d.description;
  if (m.selected === "workspace" && m.folderOpen && !m.sandbox)
    t = `No sandbox on ${here("this Mac")}: commands still ask unless a rule allows them`;
  if (!m.folderOpen && m.selected !== "free") t += ". Applies to the folder this chat opens";
  if (m.note) t += `. ${m.note}`;
  return t;
}

export interface PackSummary {
  name: string;
  files: number;
  deploy_md: "kept" | "generated" | string;
  left_out?: { secrets?: unknown[]; folders?: unknown[] };
}

export function exportLine(s: PackSummary): string {
  let t = `Saved ${s.name}: ${s.files} file${s.files === 1 ? "" : "s"}, with${s.deploy_md === "kept" ? " your" : " a"} DEPLOY.md`;
  const parts: string[] = [];
  const secrets = s.left_out?.secrets?.length ?? 0;
  if (secrets) parts.push(`${secrets} secret file${secrets === 1 ? "" : "s"}`);
  if (s.left_out?.folders?.length) parts.push("dependency and build folders");
  if (parts.length) t += `; left out ${parts.join(" and ")}`;
  return `${t}.`;
}

export interface BackgroundCommand {
  id: string;
  command: string;
  running: boolean;
  exit_code: number | null;
}

export function backgroundLine(b: BackgroundCommand): string {
  return `${b.running ? " running" : " ended"}${typeof b.exit_code === "number" ? ` · exit ${b.exit_code}` : ""}`;
}

// What `changes_undo` answers: the paths undone, and those left with why.
export interface UndoAnswer {
  undo: string[];
  left: { path: string; changed_since?: boolean; error?: string | null }[];
}

export interface UndoOps {
  undo(path: string | null, force: boolean): Promise<UndoAnswer>;
  confirm(question: string): Promise<boolean>;
}

const listOf = <T>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

// Undoes one path (or all): asks once about files changed after the agent's
// change and forces on yes; answers the undone paths and the failure text.
export async function undoChanges(ops: UndoOps, path: string | null): Promise<{ undone: string[]; failures: string | null }> {
  const first = await ops.undo(path, false);
  const undone = [...listOf(first?.undo)];
  let left = listOf(first?.left);
  const since = left.filter((l) => l.changed_since);
  if (since.length) {
    const question = `${since.map((l) => l.path).join(", ")} changed after Pellora's change. Undo anyway and lose that change?`;
    if (await ops.confirm(question)) {
      const forced = await ops.undo(path, true);
      undone.push(...listOf(forced?.undo).filter((p) => !undone.includes(p)));
      left = listOf(forced?.left);
    }
  }
  const failed = left.filter((l) => !l.changed_since).map((l) => `${l.path}: ${l.error || "not undone"}`);
  return { undone, failures: failed.length ? failed.join("; ") : null };
}

// The check switch: shown at once, put back when the command fails.
export async function switchCheck(
  on: boolean,
  show: (on: boolean) => void,
  set: (on: boolean) => Promise<unknown>,
  errorText: (err: unknown) => string,
): Promise<string | null> {
  show(on);
  try {
    await set(on);
    return null;
  } catch (err) {
    show(!on);
    return errorText(err);
  }
}

export function changeMark(change: string): string {
  return change === "created" ? "A" : change === "deleted" ? "D" : "M";
}

export function treeIndent(depth: number): number {
  return 6 + 14 * depth;
}

// What the folder panel's "describe this project" button and /init ask the agent.
export const INIT_REQUEST =
  "Read this project (its layout, how it builds, tests and runs, its conventions) and write an AGENTS.md at its root for coding agents: the stack, the commands to run, test and deploy it, and the conventions to keep. Keep what an AGENTS.md or CLAUDE.md there already says. Short and concrete.";
