// The slash commands' behaviour, over the few operations of the chat they
// need. Each answers the text shown under the box, or nothing.
import { INIT_REQUEST } from "../folder/folder";
import { STOP_WAS_OFF } from "../app/model";
import { messageOf } from "../backend/status";
import { fullyFreeOffered } from "../app/folders";
import { stopAllArgs } from "./slash";

export const TIERS = [
  { tier: "auto", label: "Auto", tooltip: "The agent picks the model per message: the strong one for design and hard code" },
  { tier: "light", label: "Light", tooltip: "The quick, cheap model, for short questions and chat" },
  { tier: "default", label: "Default", tooltip: "The usual model, whatever the message asks" },
  { tier: "strong", label: "Strong", tooltip: "The strongest model, every message (it counts more toward today's budget)" },
] as const;

export const MODE_LABELS: Record<string, string> = {
  ask: "Ask",
  accept_edits: "Accept edits",
  workspace: "Workspace free",
  free: "Fully free",
};

export interface Assistant {
  id?: string;
  name?: string;
  emoji?: string;
  description?: string;
}

export function displayName(a: Assistant | null | undefined): string {
  if (!a) return "Pellora";
  return a.emoji ? `${a.emoji} ${a.name ?? ""}` : (a.name ?? "");
}

export type Found = { found: Assistant } | { message: string };

const NO_ASSISTANTS = "No assistants yet: Settings, Assistants creates one.";

// `/assistant NAME`: by id, then one equal name, then the names it begins.
export function findAssistant(arg: string, list: Assistant[]): Found {
  const wanted = arg.trim();
  const byId = list.find((a) => a.id === wanted);
  if (byId) return { found: byId };
  const lower = wanted.toLowerCase();
  const equal = list.filter((a) => (a.name ?? "").toLowerCase() === lower);
  if (equal.length === 1) return { found: equal[0] };
  const candidates = equal.length > 1 ? equal : list.filter((a) => (a.name ?? "").toLowerCase().startsWith(lower));
  if (candidates.length === 1) return { found: candidates[0] };
  if (candidates.length > 1)
    return { message: `"${wanted}" could be ${candidates.slice(0, 5).map(displayName).join(", ")}: type more of its name.` };
  if (!list.length) return { message: NO_ASSISTANTS };
  return { message: `No assistant named "${wanted}". Yours: ${list.slice(0, 8).map(displayName).join(", ")}.` };
}

// What the commands need of the chat and the frame.
export interface CommandContext {
  busy: boolean;
  folderOpen: boolean;
  currentMode: string;
  tier: string;
  allowedModes: string[] | null | undefined;
  modesNote: string | null | undefined;
  assistants: Assistant[];
  offers: { map: boolean; activity: boolean; stopAll: boolean };
  newChat(assistant: Assistant | null): void;
  stop(): void;
  openNewestFile(): Promise<boolean> | boolean;
  openFiles(): void;
  send(text: string, opts?: { plan?: boolean }): void;
  setPlan(on: boolean): void;
  setTier(tier: string): void;
  setMode(mode: string): void;
  askFullyFree(): void;
  closeFolder(): void;
  openFolder(path: string): void;
  pickFolder(): void;
  openSettings(): void;
  openMap(): void;
  toggleSidebar(): void;
  openActivity(): void;
  setDraft(text: string): void;
  stopAllStatus(): Promise<string> | string;
  stopAll(org: boolean, reason: string): Promise<void> | void;
  // Answers false when nothing was stopped.
  resumeAll(org: boolean): Promise<boolean> | boolean;
}

const STILL_RUNNING_NEW = "A reply is still running: /stop ends it first.";
const STILL_RUNNING_WAIT = "A reply is still running: wait for it, or /stop it.";

function modeOf(arg: string): string | null {
  const a = arg.trim().toLowerCase();
  if (a === "ask") return "ask";
  if (a === "edits" || a === "accept_edits") return "accept_edits";
  if (a === "workspace") return "workspace";
  if (a === "free") return "free";
  return null;
}

export async function runCommand(name: string, arg: string, c: CommandContext): Promise<string | null> {
  const folderNote = c.folderOpen ? "" : " It applies to the folder this chat opens.";
  switch (name) {
    case "new":
      if (c.busy) return STILL_RUNNING_NEW;
      c.newChat(null);
      return null;
    case "stop":
      if (!c.busy) return "Nothing is running.";
      c.stop();
      return null;
    case "open":
      return (await c.openNewestFile()) ? null : "No file in this chat yet.";
    case "files":
      c.openFiles();
      return null;
    case "plan":
      if (arg) {
        if (c.busy) return STILL_RUNNING_WAIT;
        c.send(arg, { plan: true });
        return null;
      }
      c.setPlan(true);
      return "Plan first: the next message gets a plan to approve before anything changes.";
    case "assistant": {
      if (c.busy) return STILL_RUNNING_NEW;
      const a = arg.trim();
      if (["none", "off", "pellora", "default"].includes(a.toLowerCase())) {
        c.newChat(null);
        return "New chat with Pellora.";
      }
      if (!a) {
        c.newChat(null);
        return c.assistants.length ? "Pick an assistant above the message box, or /assistant NAME." : NO_ASSISTANTS;
      }
      const found = findAssistant(a, c.assistants);
      if ("message" in found) return found.message;
      c.newChat(found.found);
      return `New chat with ${displayName(found.found)}.`;
    }
    case "model": {
      const tier = TIERS.find((t) => t.tier === arg.trim().toLowerCase());
      if (tier) {
        c.setTier(tier.tier);
        return `Model for this chat: ${tier.label}.`;
      }
      return `Model: ${c.tier}. /model auto, light, default or strong changes it.`;
    }
    case "mode": {
      const mode = modeOf(arg);
      const refused = mode === "free" ? !fullyFreeOffered(c.allowedModes) : !!mode && !!c.allowedModes && !c.allowedModes.includes(mode);
      if (mode && refused)
        return `${MODE_LABELS[mode]} is off by your organization's policy.${c.modesNote ? ` ${c.modesNote}` : ""}`;
      if (mode === "free") {
        c.askFullyFree();
        return null;
      }
      if (mode) {
        c.setMode(mode);
        return `Permission mode: ${mode === "accept_edits" ? "edits" : arg.trim()}.${folderNote}`;
      }
      return `Mode: ${c.currentMode}.${folderNote} /mode ask, edits or workspace changes it.`;
    }
    case "workspace": {
      const a = arg.trim();
      if (a.toLowerCase() === "off") {
        if (!c.folderOpen) return "No folder is open.";
        c.closeFolder();
        return "The folder is closed for this chat.";
      }
      if (a) c.openFolder(a);
      else c.pickFolder();
      return null;
    }
    case "init":
      if (!c.folderOpen) return "No folder is open: /workspace opens one, then /init.";
      if (c.busy) return STILL_RUNNING_WAIT;
      c.send(INIT_REQUEST);
      return null;
    case "config":
      c.openSettings();
      return null;
    case "map":
      if (!c.offers.map) return "This Pellora server has no Map.";
      c.openMap();
      return null;
    case "sidebar":
      c.toggleSidebar();
      return null;
    case "activity":
    case "schedules":
      if (!c.offers.activity) return "This Pellora server keeps no Activity.";
      c.openActivity();
      return null;
    case "stop-all": {
      if (!c.offers.stopAll) return "This Pellora server has no Stop all.";
      const s = stopAllArgs(arg);
      if (s.action === "status") return await c.stopAllStatus();
      if (s.action === "on") {
        try {
          await c.stopAll(s.org, s.reason);
        } catch (err) {
          return `Couldn't stop: ${messageOf(err)}`;
        }
        return "Stop all: your schedules pause, running replies stop, and no write runs until /stop-all off.";
      }
      try {
        if (!(await c.resumeAll(s.org))) return STOP_WAS_OFF;
      } catch (err) {
        return `Couldn't resume: ${messageOf(err)}`;
      }
      return "Resuming: writes run again, and the schedules Stop all paused resume.";
    }
    case "help":
      c.setDraft("/");
      return null;
    default:
      return null;
  }
}
