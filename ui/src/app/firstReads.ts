// The start-up's first two reads: the settings and the chat list. The entry
// module asks them before the rest of the page's script is fetched and
// parsed, so the keyring and the Hub answer while React and the app load;
// the model takes them when it starts (see AppModel.start).
import type { Backend } from "../backend";
import type { LoadedSettings } from "../backend/types";

// The chat list asked for at the start, once it has answered.
export type EarlyList = { list?: unknown; error?: unknown };

export interface FirstReads {
  settings: Promise<LoadedSettings | null>;
  list: Promise<EarlyList>;
}

// The list is asked together with the settings: without a token its answer
// is dropped unread.
export function askFirstReads(backend: Pick<Backend, "loadSettings" | "listSessions">): FirstReads {
  const list = backend.listSessions().then((list) => ({ list }), (error: unknown) => ({ error }));
  const settings = backend.loadSettings();
  // A failure is read when the model awaits it; until then it is not unhandled.
  settings.catch(() => {});
  return { settings, list };
}
