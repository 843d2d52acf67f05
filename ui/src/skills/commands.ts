// The slash commands: the composer's menu, and the names a skill may not take.
export interface SlashCommand {
  name: string;
  description: string;
  takesArg: boolean;
}

export const SLASH_COMMANDS: SlashCommand[] = [
  { name: "new", description: "Start a new chat", takesArg: false },
  { name: "open", description: "Open the last file a reply saved", takesArg: false },
  { name: "files", description: "Show this chat's files", takesArg: false },
  { name: "plan", description: "Plan first: the next message (or /plan TEXT) gets a plan to approve", takesArg: true },
  { name: "model", description: "The model for this chat: /model auto, light, default or strong", takesArg: true },
  {
    name: "assistant",
    description: "A new chat with one of your assistants: /assistant NAME (/assistant off: Pellora)",
    takesArg: true,
  },
  { name: "mode", description: "The permission mode: /mode ask, edits or workspace", takesArg: true },
  { name: "workspace", description: "Open a folder to work in (/workspace off closes it)", takesArg: true },
  { name: "init", description: "The agent reads the open folder and writes its AGENTS.md", takesArg: false },
  { name: "config", description: "Settings: the Pellora server and your Vantorel account", takesArg: false },
  { name: "sidebar", description: "Show or hide the chats", takesArg: false },
  { name: "stop", description: "Stop the running reply", takesArg: false },
  { name: "map", description: "Your organization on Tessel: automations, agents, apps and tools, live", takesArg: false },
  { name: "activity", description: "What Pellora did for you: writes, sends, runs, deploys, schedules", takesArg: false },
  { name: "schedules", description: "Your schedules, how each last ran, which are paused", takesArg: false },
  { name: "stop-all", description: "Stop all: pause schedules, stop replies, no writes (/stop-all off lifts it)", takesArg: true },
  { name: "help", description: "The commands and skills you can type", takesArg: false },
];

export const COMMAND_NAMES = SLASH_COMMANDS.map((c) => c.name);

// A skill as the composer's menu lists it.
export interface SkillEntry {
  handle: string;
  description?: string | null;
  source: "project" | "user" | "org" | string;
  origin?: string | null;
  argument_hint?: string | null;
  shadows?: string[] | null;
  version?: unknown;
  needs_hub?: boolean;
}
