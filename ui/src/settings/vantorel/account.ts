// The platform account state shared by the settings sections: the account,
// its organizations, the last error and a busy flag.
import type { TesselAccount, TesselOrg } from "../../backend/types";
import { messageOf } from "../../backend/status";

export interface AccountDeps {
  account(): Promise<TesselAccount>;
  orgs(): Promise<TesselOrg[]>;
  link(): Promise<{ user_code: string; verification_uri: string }>;
  setOrg(uuid: string): Promise<TesselOrg>;
  unlink(): Promise<unknown>;
  openLogin(url: string): Promise<unknown>;
  openTessel(path: string): Promise<unknown>;
}

export interface AccountView {
  account: TesselAccount | null;
  orgs: TesselOrg[] | null;
  error: string | null;
  busy: boolean;
}

export const PENDING_POLL_MS = 3_000;

export class AccountState {
  view: AccountView = { account: null, orgs: null, error: null, busy: false };
  private subs = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private wasPending = false;

  constructor(private readonly deps: AccountDeps) {}

  subscribe = (fn: () => void) => {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  };
  getView = () => this.view;

  private set(patch: Partial<AccountView>) {
    this.view = { ...this.view, ...patch };
    for (const fn of [...this.subs]) fn();
  }

  start(): void {
    void this.read();
  }

  close(): void {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
  }

  private async read(): Promise<void> {
    try {
      this.got(await this.deps.account());
    } catch (err) {
      if (!this.closed) this.set({ error: messageOf(err) });
    }
  }

  private got(account: TesselAccount): void {
    if (this.closed) return;
    this.set({ account });
    if (account?.state === "pending") {
      this.wasPending = true;
      this.timer = setTimeout(() => void this.read(), PENDING_POLL_MS);
      return;
    }
    if (account?.state === "linked") {
      if (this.wasPending) this.deps.openTessel("/").catch(() => {});
      this.wasPending = false;
      if (this.view.orgs === null) void this.readOrgs();
    }
  }

  private async readOrgs(): Promise<void> {
    try {
      const orgs = await this.deps.orgs();
      if (!this.closed) this.set({ orgs: Array.isArray(orgs) ? orgs : [] });
    } catch (err) {
      if (!this.closed) this.set({ error: messageOf(err) });
    }
  }

  private async busy(fn: () => Promise<void>): Promise<void> {
    this.set({ busy: true, error: null });
    try {
      await fn();
    } catch (err) {
      this.set({ error: messageOf(err) });
    } finally {
      this.set({ busy: false });
    }
  }

  connect = () =>
    this.busy(async () => {
      const a = await this.deps.link();
      this.got({ state: "pending", user_code: a.user_code, verification_uri: a.verification_uri });
      await this.deps.openLogin(a.verification_uri);
    });

  chooseOrg = (uuid: string) =>
    this.busy(async () => {
      const org = await this.deps.setOrg(uuid);
      this.set({ account: { ...this.view.account, org } });
    });

  disconnect = () =>
    this.busy(async () => {
      await this.deps.unlink();
      this.set({ orgs: null, account: { state: "unlinked" } });
    });

  openLoginAgain = () => {
    const url = this.view.account?.verification_uri;
    if (url) this.deps.openLogin(url).catch((err) => this.set({ error: messageOf(err) }));
  };
}

// Whether the screens that need an organization can show; else the card's text.
export function needOrg(view: AccountView): { org: TesselOrg } | { text: string; known: boolean } {
  const a = view.account;
  if (!a) return { text: "Checking…", known: false };
  if (a.state === "linked" && a.org) return { org: a.org };
  return { text: a.state === "linked" ? "Choose an organization first." : "Sign in to Vantorel first.", known: true };
}
