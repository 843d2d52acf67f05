// The words the chat shows for a client call: its label, its one-line
// summary, the kinds' names, and the sets that decide how calls are ordered.

export const READ_ONLY = new Set(["fs.list", "fs.read", "fs.search", "git.diff", "git.status"]);
export const CHANGING = new Set([
  "cmd.check",
  "cmd.run",
  "cmd.start",
  "cmd.stop",
  "env.set",
  "fs.delete",
  "fs.edit",
  "fs.extract",
  "fs.save",
  "fs.write",
  "git.commit",
  "skill.run",
]);
export const WITHOUT_FOLDER = new Set(["browser.fetch", "browser.screenshot"]);
export const NESTED = new Set(["fs.list", "fs.search", "cmd.run", "fs.read", "fs.write", "fs.edit", "fs.delete", "fs.save", "fs.extract"]);

export const KIND_NAMES: Record<string, string> = {
  "browser.fetch": "Open a page",
  "browser.screenshot": "Screenshot a page",
  "cmd.check": "Check the project",
  "cmd.list": "List background commands",
  "cmd.output": "Read a background command's output",
  "cmd.run": "Run a command",
  "cmd.start": "Start a background command",
  "cmd.stop": "Stop a background command",
  "env.set": "Connect the app to its vantor (.env)",
  "fs.delete": "Delete a file",
  "fs.edit": "Edit a file",
  "fs.extract": "Extract an archive",
  "fs.list": "List files",
  "fs.read": "Read a file",
  "fs.save": "Save a file",
  "fs.search": "Search files",
  "fs.write": "Write a file",
  "git.commit": "Git commit",
  "git.diff": "Git diff",
  "git.push": "Git push",
  "git.status": "Git status",
  "runtime.install": "Install a runtime",
  "skill.read": "Read a skill",
  "skill.run": "Run a skill's script",
  "workspace.export": "Export the folder as a .zip",
  "workspace.import": "Import a .zip as a new folder",
  "workspace.pack": "Export the folder as a .zip",
  "workspace.switch": "Move the chat to another folder",
};

type Args = Record<string, unknown>;
const s = (v: unknown): string => (typeof v === "string" ? v : "");
const n = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const count = (v: unknown): number => (Array.isArray(v) ? v.length : 0);

export function callLabel(kind: string, args: Args): string {
  const path = s(args.path);
  switch (kind) {
    case "fs.list":
      return `List ${path || "the folder"}`;
    case "fs.read": {
      const start = n(args.start_line);
      return `Read ${path}${start !== undefined && start > 1 ? ` from line ${start}` : ""}`;
    }
    case "fs.search":
      return `Search “${s(args.pattern)}”${path ? ` in ${path}` : ""}${s(args.glob) ? ` (${s(args.glob)})` : ""}`;
    case "fs.write":
      return `Write ${path}`;
    case "fs.edit":
      return `Edit ${path}`;
    case "fs.delete":
      return `Delete ${path}`;
    case "fs.extract":
      return `Extract ${path}`;
    case "fs.save":
      return `${s(args.url) || s(args.ticket) ? "Download" : "Save"} ${path}`;
    case "cmd.run":
      return `Run ${s(args.command)}`;
    case "cmd.start":
      return `Start ${s(args.command)}`;
    case "skill.run": {
      const rest = Array.isArray(args.args) ? args.args.map(String) : [];
      return `Run /${s(args.handle)} ${s(args.script)}${rest.length ? ` ${rest.join(" ")}` : ""}`;
    }
    case "skill.read":
      return `Read /${s(args.handle)}${s(args.file) ? ` ${s(args.file)}` : ""}`;
    case "cmd.check":
      return "Check the project";
    case "cmd.output":
      return `Output of ${s(args.id)}`;
    case "cmd.stop":
      return `Stop ${s(args.id)}`;
    case "cmd.list":
      return "List background commands";
    case "git.status":
      return "Git status";
    case "git.commit":
      return "Git commit";
    case "git.diff":
      return `Git diff${path ? ` of ${path}` : ""}${args.staged === true ? " (staged)" : ""}`;
    case "git.push":
      return `Git push${s(args.remote) ? ` to ${s(args.remote)}` : ""}`;
    case "workspace.pack":
    case "workspace.export":
      return `Export the folder as a .zip${args.include_git === true ? " (with git history)" : ""}`;
    case "workspace.import":
      return "Import a .zip as a new folder";
    case "env.set":
      return "Connect the app to its vantor (.env)";
    case "runtime.install":
      return s(args.name) ? `Install ${s(args.name)}` : "Install a runtime";
    case "browser.fetch":
      return `Open ${s(args.url)}`;
    case "browser.screenshot":
      return `Screenshot ${s(args.url)} (${s(args.viewport) || "desktop"}${args.full_page === true ? ", full page" : ""})`;
    case "workspace.switch":
      return args.mode === "open"
        ? `Move the chat to ${s(args.name)}`
        : `Move the chat to a new folder ${s(args.name)}${args.bring_files === true ? " (with its files)" : ""}`;
    default:
      return KIND_NAMES[kind] ?? kind;
  }
}

// "3 entries", "1 match": the plural whenever the count is not 1.
export function counted(c: number, word: string, plural = `${word}s`): string {
  return `${c} ${c === 1 ? word : plural}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const LOCAL_PREVIEW = /^http:\/\/(localhost|127\.0\.0\.1):\d{1,5}\/?$/;

// The first local preview address a cmd.run value names, if any.
export function previewOf(value: unknown): string | null {
  const v = (value ?? {}) as Args;
  for (const p of Array.isArray(v.preview) ? v.preview : []) {
    const url = (p as Args | null)?.url;
    if (typeof url === "string" && LOCAL_PREVIEW.test(url)) return url;
  }
  return null;
}

export interface Shot {
  data: string;
  mime: string;
  label: string;
}

export function screenshotsOf(value: unknown): Shot[] {
  const images = ((value ?? {}) as Args).images;
  if (!Array.isArray(images)) return [];
  return images
    .filter((i) => typeof i?.data === "string" && (i.mime === "image/jpeg" || i.mime === "image/png"))
    .slice(0, 3)
    .map((i) => ({ data: i.data, mime: i.mime, label: typeof i.label === "string" ? i.label : "" }));
}

const orQ = (v: unknown) => (v === undefined || v === null ? "?" : String(v));
const dur = (v: unknown) => (n(v) !== undefined ? ` · ${n(v)}s` : "");

export function callSummary(kind: string, value: unknown): string | undefined {
  const v = (value && typeof value === "object" ? value : {}) as Args;
  const plus = v.truncated === true ? "+" : "";
  switch (kind) {
    case "fs.list":
      return counted(count(v.entries), "entry", "entries") + plus;
    case "fs.read": {
      const lines = n(v.lines) ?? 0;
      if (lines === 0) return "empty";
      const a = n(v.start_line) ?? 1;
      return `lines ${a}–${a + lines - 1} of ${orQ(v.total_lines)}`;
    }
    case "fs.search":
      return counted(count(v.matches), "match", "matches") + plus;
    case "git.status":
      return v.clean === true ? "clean" : counted(n(v.changed) ?? count(v.entries), "change");
    case "git.diff":
      return v.empty === true ? "no changes" : counted((s(v.diff).match(/\n/g) ?? []).length, "line") + plus;
    case "fs.write":
      return `${v.created === true ? "created, " : ""}${counted(n(v.lines) ?? 0, "line")}`;
    case "fs.edit":
      return counted(n(v.replaced) ?? 0, "replacement");
    case "fs.delete":
      return v.deleted === "folder" ? `folder, ${counted(n(v.files) ?? 0, "file")}` : "deleted";
    case "fs.save":
      return `${sizeText(n(v.bytes) ?? 0)}${v.source === "link" ? ", from the app's link" : ""}`;
    case "fs.extract":
    case "workspace.import":
      return `${counted(n(v.files) ?? 0, "file")} into ${s(v.folder)}`;
    case "browser.fetch": {
      const libs = Array.isArray(v.libraries) ? v.libraries.slice(0, 4).map(String) : [];
      return `HTTP ${orQ(v.status)}, ${counted(s(v.text).length, "character")}${libs.length ? `, ${libs.join(", ")}` : ""}`;
    }
    case "browser.screenshot": {
      const over = n(v.overflow_x) ?? 0;
      return `${counted(count(v.images), "image")}${over > 0 ? ` · ${over}px too wide` : ""}`;
    }
    case "skill.read":
      return counted(s(v.text).length, "character") + (v.cut === true ? "+" : "");
    case "cmd.run":
    case "skill.run": {
      if (v.timed_out === true) return `timed out${dur(v.duration_s)}`;
      return `exit ${orQ(v.exit_code)}${dur(v.duration_s)}${v.truncated === true ? " · output cut" : ""}${
        previewOf(v) ? " · preview" : ""
      }`;
    }
    case "cmd.check":
      if (v.ran === false) return v.reason === "off" ? "checks off" : "no check found";
      if (v.timed_out === true) return `timed out${dur(v.duration_s)}`;
      if (v.exit_code === 0) return `passed${dur(v.duration_s)}`;
      return `failed · exit ${orQ(v.exit_code)}`;
    case "cmd.start":
      return v.running === true ? `${s(v.id)} running` : `${s(v.id)} ended · exit ${orQ(v.exit_code)}`;
    case "cmd.output":
      return v.running === true ? "running" : `ended · exit ${orQ(v.exit_code)}`;
    case "cmd.stop":
      return v.stopped === true ? "stopped" : "had already ended";
    case "cmd.list":
      return counted(count(v.processes), "command");
    case "git.commit":
      return `${s(v.commit)} on ${s(v.branch)}, ${counted(n(v.files) ?? 0, "file")}`;
    case "git.push":
      return v.up_to_date === true
        ? `${s(v.branch)} already on ${s(v.remote)}`
        : `${s(v.branch)} to ${s(v.remote)}, ${counted(n(v.commits) ?? 0, "commit")}`;
    case "workspace.pack":
    case "workspace.export": {
      const secrets = count(((v.left_out ?? {}) as Args).secrets);
      return `${s(v.name)}, ${counted(n(v.files) ?? 0, "file")}, ${sizeText(n(v.size) ?? 0)}${
        secrets ? `, ${counted(secrets, "secret")} left out` : ""
      }`;
    }
    case "env.set":
      return counted(count(v.keys), "variable");
    case "workspace.switch":
      if (v.created === true || v.mode === "new")
        return `${s(v.label)}${n(v.copied) ? `, ${counted(n(v.copied)!, "file")} copied` : ""}`;
      return `opened ${s(v.label)}`;
    default:
      return undefined;
  }
}
