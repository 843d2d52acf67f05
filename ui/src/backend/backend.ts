// The bridge object through which every component reaches the native side.
import type { CallName, ShellEvent } from "./commands";
import { HubRequestError, toHubRequestError } from "./errors";
import { hubOps, type HubOps } from "./hub";
import { currentShell, NO_SHELL, type PelloraBridge } from "./shell";
import type {
  Connection,
  ConnectionPages,
  DropEvent,
  FileFilter,
  InstructionFile,
  LoadedSettings,
  PollAnswer,
  RecentFolder,
  UpdateOffer,
} from "./types";
import { connectionsFromPages } from "./connections";

export type CommandArgs = Record<string, unknown>;

// The pending connect link; `org` is null when the link named none.
export interface ConnectLink {
  app: string;
  org: string | null;
}

export const DOCUMENTS_FILTER: FileFilter = {
  name: "Documents",
  extensions: ["pdf", "docx", "xlsx", "csv", "txt", "md", "zip"],
};
export const ZIP_FILTER: FileFilter = { name: "Zip", extensions: ["zip"] };

export interface Core {
  // Calls a command with one JSON object; rejects with the command's error value.
  call<T = unknown>(cmd: CallName, args?: CommandArgs | ArrayBuffer): Promise<T>;
  // Calls a streaming command with a fresh channel under `key` ("onEvent",
  // "onProgress", "onOutput"); `onMessage` gets each message in order, and the
  // channel closes when the command settles.
  stream<T = unknown>(cmd: CallName, args: CommandArgs, key: string, onMessage: (message: unknown) => void): Promise<T>;
  // Listens to a shell event; the answer stops listening (calling it twice is harmless).
  listen(event: ShellEvent, handler: (payload: unknown) => void): () => void;
  // Relays one REST request to the Hub; rejects with a HubRequestError.
  hubRequest<T = unknown>(method: string, path: string, body?: unknown, hubUrl?: string): Promise<T>;
}

// Members left undefined are left out, as JSON would: the shell passes the
// object on as it is.
function defined(args: CommandArgs): CommandArgs {
  const out: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

// Handlers run inside the shell's delivery: one that throws must not stop the
// messages and events after it.
function guarded<T>(what: string, fn: (value: T) => void): (value: T) => void {
  return (value: T) => {
    try {
      fn(value);
    } catch (err) {
      console.error(`${what} handler failed`, err);
    }
  };
}

function createCore(shell: () => PelloraBridge | undefined): Core {
  const call = <T>(cmd: CallName, args?: CommandArgs | ArrayBuffer): Promise<T> => {
    const s = shell();
    if (!s) return Promise.reject(NO_SHELL);
    try {
      if (args === undefined) return s.invoke(cmd) as Promise<T>;
      return s.invoke(cmd, args instanceof ArrayBuffer ? args : defined(args)) as Promise<T>;
    } catch (err) {
      return Promise.reject(err);
    }
  };
  return {
    call,
    async stream<T>(cmd: CallName, args: CommandArgs, key: string, onMessage: (m: unknown) => void) {
      const s = shell();
      if (!s) throw NO_SHELL;
      const channel = s.channel(guarded(`${cmd} channel`, onMessage));
      try {
        return await call<T>(cmd, { ...args, [key]: channel.toJSON() });
      } finally {
        channel.close();
      }
    },
    listen(event, handler) {
      const s = shell();
      if (!s) return () => {};
      let stop: (() => void) | undefined = s.listen(event, guarded(`${event} event`, handler));
      return () => {
        const once = stop;
        stop = undefined;
        once?.();
      };
    },
    async hubRequest<T>(method: string, path: string, body?: unknown, hubUrl?: string) {
      try {
        return await call<T>("hub_request", { method, path, body, hubUrl });
      } catch (err) {
        throw toHubRequestError(err);
      }
    },
  };
}

// Reads of the connection list run one at a time in call order; a read asked
// for while one for the same organization is pending shares its result.
export function connectionReads(read: (org: string) => Promise<Connection[]>) {
  let tail: Promise<unknown> = Promise.resolve();
  const pending = new Map<string, Promise<Connection[]>>();
  return (org: string): Promise<Connection[]> => {
    const same = pending.get(org);
    if (same) return same;
    const run = tail.then(
      () => read(org),
      () => read(org),
    );
    tail = run.catch(() => undefined);
    pending.set(org, run);
    const clear = () => {
      if (pending.get(org) === run) pending.delete(org);
    };
    run.then(clear, clear);
    return run;
  };
}

function nativeOps(core: Core) {
  const { call, stream } = core;
  const openDialog = (options: CommandArgs) => call<string | null>("dialog_open", options);
  const saveDialog = (options: CommandArgs) => call<string | null>("dialog_save", options);

  const ops = {
    loadSettings: () => call<LoadedSettings | null>("load_settings"),
    // A step of the launch timeline; not awaited, errors ignored.
    launchMark(step: string): void {
      call("launch_mark", { step }).catch(() => {});
    },
    saveSettings: (hubUrl: string, token: string) => call<null>("save_settings", { hubUrl, token }),
    uploadFile: (sessionId: string, path: string, onProgress: (p: { sent: number; total: number }) => void) =>
      stream<{ file_id: string; chars: number }>("upload_file", { sessionId, path }, "onProgress", (m) =>
        onProgress(m as { sent: number; total: number }),
      ),
    openFile: (fileId: string, name: string) => call<null>("open_file", { fileId, name }),
    pageUrl: (fileId: string) => call<string>("page_url", { fileId }),
    async saveFileAs(fileId: string, name: string): Promise<boolean> {
      const path = await saveDialog({ defaultPath: name });
      if (path === null || path === undefined) return false;
      await call("save_file", { fileId, path });
      return true;
    },
    loginPoll: (hubUrl: string, loginId: string) => call<PollAnswer>("login_poll", { hubUrl, loginId }),
    signOut: (everywhere: boolean) => call<null>("sign_out", { everywhere }),
    refreshToken: () => call<unknown>("refresh_token"),
    openUrl: (url: string) => call<null>("open_url", { url }),
    openContactLink: (url: string) => call<null>("open_contact_link", { url }),
    openWorkspaceLink: (workspaceId: string, href: string) => call<null>("workspace_open_link", { workspaceId, href }),
    workspacePageUrl: (workspaceId: string, href: string) =>
      call<{ url: string; path: string }>("workspace_page_url", { workspaceId, href }),
    checkUpdate: () => call<UpdateOffer | null>("check_update"),
    installUpdate: () => call<null>("install_update"),
    openTessel: (path: string) => call<null>("open_tessel", { path }),
    openTesselLogin: (url: string) => call<null>("open_tessel_login", { url }),
    // Without a slug the window shows the organization's apps page.
    openTesselConnect: (goal: { org?: string | null; slug?: string; name?: string }) =>
      call<null>("open_tessel_connect", { org: goal.org ?? undefined, slug: goal.slug || undefined, name: goal.name || undefined }),
    closeTesselConnect: () => call<null>("close_tessel_connect"),
    tesselConnectStage: () => call<string>("tessel_connect_stage"),
    takeConnectLink: () => call<ConnectLink | null>("take_connect_link"),
    onConnectLink: (callback: () => void) => core.listen("connect-link", () => callback()),
    tesselConnections: connectionReads(async (org) =>
      connectionsFromPages(await call<ConnectionPages>("tessel_connections", { org })),
    ),
    workspaceInfo: () => call<Record<string, unknown>>("workspace_info"),
    workspaceConfigure: (c: { dir?: string; autoSave?: boolean; autoAttach?: boolean }) =>
      call<Record<string, unknown>>("workspace_configure", { dir: c.dir, autoSave: c.autoSave, autoAttach: c.autoAttach }),
    workspaceSave: (sessionId: string, label: string, fileId: string, name: string) =>
      call<null>("workspace_save", { sessionId, label, fileId, name }),
    workspaceReveal: (fileId?: string) => call<null>("workspace_reveal", { fileId }),
    workspaceFiles: () => call<{ path: string; size?: number; modified?: unknown }[]>("workspace_files"),
    workspaceUpload: (sessionId: string, path: string, onProgress: (p: { sent: number; total: number }) => void) =>
      stream<{ file_id: string }>("workspace_upload", { sessionId, path }, "onProgress", (m) =>
        onProgress(m as { sent: number; total: number }),
      ),
    recentWorkspaces: () => call<RecentFolder[]>("workspaces_recent"),
    openWorkspace: (path: string) => call<{ id: string; label: string; path: string }>("workspaces_open", { path }),
    workspaceInstructions: (workspaceId: string) =>
      call<InstructionFile | null>("workspace_instructions", { workspaceId }),
    nestedInstructions: (workspaceId: string, kind: string, args: unknown) =>
      call<InstructionFile[]>("workspace_nested_instructions", { workspaceId, kind, args }),
    switchWorkspace: (workspaceId: string, args: unknown) =>
      call<{ answer: unknown; workspace: unknown }>("workspace_switch", { workspaceId, args }),
    projectsDir: () => call<unknown>("projects_dir_get"),
    setProjectsDir: (dir: string) => call<unknown>("projects_dir_set", { dir }),
    forgetWorkspace: (id: string) => call<null>("workspaces_forget", { id }),
    setWorkspaceCheck: (id: string, on: boolean) => call<null>("workspaces_set_check", { id, on }),
    backgroundList: (sessionId: string) => call<unknown[]>("background_list", { sessionId }),
    backgroundStop: (id: string) => call<unknown>("background_stop", { id }),
    workspaceTree: (id: string, path: string) =>
      call<{ entries: unknown[]; truncated: boolean }>("workspaces_tree", { id, path }),
    runClientCall: (
      workspaceId: string,
      sessionId: string,
      kind: string,
      args: unknown,
      onOutput: (m: { stream: string; text: string }) => void,
      dest?: unknown,
      consent?: unknown,
    ) =>
      stream<unknown>(
        "client_call",
        { workspaceId, sessionId, kind, args, dest: dest ?? null, consent: consent ?? null },
        "onOutput",
        (m) => onOutput(m as { stream: string; text: string }),
      ),
    permissions: (id: string, sessionId: string) =>
      call<{ mode: string; sandbox: unknown; free: boolean; rules: unknown[] }>("permissions_get", { id, sessionId }),
    setPermissionMode: (id: string, mode: string) => call<null>("permissions_set_mode", { id, mode }),
    setFullyFree: (sessionId: string, on: boolean) => call<null>("permissions_set_free", { sessionId, on }),
    allowRule: (id: string, rule: string) => call<null>("permissions_allow", { id, rule }),
    disallowRule: (id: string, rule: string) => call<null>("permissions_disallow", { id, rule }),
    localConfig: (workspaceId: string, policy: unknown, orgSkills: unknown, commands: unknown) =>
      call<{ settings: unknown; skills: unknown; notices: unknown }>("local_config_resolve", {
        workspaceId,
        policy,
        orgSkills,
        commands,
      }),
    answerLocalConfig: (workspaceId: string, answer: string, handles: string[]) =>
      call<null>("local_config_answer", { workspaceId, answer, handles }),
    // Without a folder (null) only the user's own skills are found.
    localSkillText: (workspaceId: string | null, handle: string) =>
      call<Record<string, unknown>>("local_skill_text", { workspaceId: workspaceId ?? undefined, handle }),
    proposeSkill: (workspaceId: string, handle: string) => call<unknown>("skill_propose", { workspaceId, handle }),
    async chooseImportDest(name: string): Promise<string | null> {
      const suggested = await call<string>("zip_import_default", { name });
      return (await saveDialog({ title: `Extract ${name} into a new folder`, defaultPath: suggested })) ?? null;
    },
    importZip: (zipPath: string, dest: string) => call<null>("workspace_import_zip", { zipPath, dest }),
    async exportZip(workspaceId: string, label: string, includeGit: boolean): Promise<unknown> {
      const path = await saveDialog({ defaultPath: `${label}.zip`, filters: [ZIP_FILTER] });
      if (path === null || path === undefined) return null;
      return call("workspace_export_zip", { workspaceId, path, includeGit });
    },
    changesList: (workspaceId: string, sessionId: string) => call<unknown>("changes_list", { workspaceId, sessionId }),
    changesDiff: (workspaceId: string, sessionId: string, path: string) =>
      call<unknown>("changes_diff", { workspaceId, sessionId, path }),
    changesUndo: (workspaceId: string, sessionId: string, path: string | undefined, force: boolean) =>
      call<unknown>("changes_undo", { workspaceId, sessionId, path, force }),
    sendTurn: (sessionId: string, body: unknown, onEvent: (event: unknown) => void) =>
      stream<null>("send_turn", { sessionId, body }, "onEvent", onEvent),
    attachTurn: (sessionId: string, turnId: string, onEvent: (event: unknown) => void) =>
      stream<null>("attach_turn", { sessionId, turnId, after: 0 }, "onEvent", onEvent),
    pickFile: async () => (await openDialog({ directory: false, multiple: false, filters: [DOCUMENTS_FILTER] })) ?? null,
    pickFolder: async () => (await openDialog({ directory: true, multiple: false })) ?? null,
    pickZip: async () => (await openDialog({ directory: false, multiple: false, filters: [ZIP_FILTER] })) ?? null,
    confirm: async (message: string) =>
      (await call<boolean>("dialog_message", { message, title: "Pellora", kind: "warning", buttons: "yes_no" })) === true,
    onFileDrop(callback: (event: DropEvent) => void): () => void {
      return core.listen("drag-drop", (payload) => {
        const p = payload as { type?: unknown; paths?: unknown } | null;
        if (!p || typeof p !== "object") return;
        if (p.type === "over" || p.type === "enter") callback({ type: "over" });
        else if (p.type === "leave") callback({ type: "leave" });
        else if (p.type === "drop")
          callback({ type: "drop", paths: Array.isArray(p.paths) ? p.paths.filter((x) => typeof x === "string") : [] });
      });
    },
    // The window's informational attention request, then a notification when
    // allowed (asking first while undecided). Not awaited; errors ignored.
    attention(title: string, body: string): void {
      void (async () => {
        await call("window_attention", { kind: "informational" }).catch(() => {});
        let state = await call<string>("notification_state");
        if (state === "default") state = await call<string>("notification_request");
        if (state === "granted") await call("notification_show", { title, body });
      })().catch(() => {});
    },
  };
  return ops;
}

export type NativeOps = ReturnType<typeof nativeOps>;
export type Backend = Core & NativeOps & HubOps;

export function createBackend(shell: () => PelloraBridge | undefined = currentShell): Backend {
  const core = createCore(shell);
  return { ...core, ...nativeOps(core), ...hubOps(core.hubRequest) };
}

export { HubRequestError };
