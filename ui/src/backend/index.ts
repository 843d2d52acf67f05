export { createBackend, type Backend, type CommandArgs, type ConnectLink } from "./backend";
export { HubRequestError, toHubRequestError } from "./errors";
export { NO_SHELL, type PelloraBridge, type ShellChannel } from "./shell";

import { createBackend } from "./backend";

// The one bridge of the app, over the shell's object in this window.
export const backend = createBackend();
