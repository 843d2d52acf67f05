// Words of the texts that name the other system's own facilities, and what
// this system says instead; the native side keeps the same table.
const TABLE = {
  "this Mac": "this computer",
  Mac: "computer",
  "Show in Finder": "Show in Files",
  "macOS Keychain": "the keyring",
  "the Keychain": "the keyring",
  "macOS's sandbox": "the sandbox",
} as const;

export type Designed = keyof typeof TABLE;

// A word missing from the table does not compile.
export const here = (designed: Designed): string => TABLE[designed];
