import { expect, it, vi } from "vitest";
import { installFakeShell } from "./backend/testing/fakeShell";
import type { FirstReads } from "./app/firstReads";

const started = vi.hoisted(() => ({ calls: [] as string[][], reads: null as FirstReads | null }));
vi.mock("./start", () => ({ start: vi.fn() }));

// The keyring and the Hub work while the app's chunk loads: the entry module
// asks both reads before it imports that chunk, and hands them to it.
it("asks the settings and the chat list before it loads the app", async () => {
  const { shell, uninstall } = installFakeShell();
  try {
    const start = (await import("./start")).start as unknown as ReturnType<typeof vi.fn>;
    start.mockImplementation((reads: FirstReads) => {
      started.calls.push(...shell.calls.map((c) => [c.cmd, JSON.stringify(c.args)]));
      started.reads = reads;
    });
    await import("./main");
    await vi.waitFor(() => expect(start).toHaveBeenCalledTimes(1));
    expect(started.calls.map(([cmd]) => cmd)).toEqual(["launch_mark", "hub_request", "load_settings"]);
    expect(started.calls[1][1]).toContain('"path":"/sessions"');
    // The reads handed over are the ones asked: their answers reach the app.
    shell.calls[2].resolve({ hub_url: "http://127.0.0.1:1", has_token: true });
    await expect(started.reads!.settings).resolves.toEqual({ hub_url: "http://127.0.0.1:1", has_token: true });
  } finally {
    uninstall();
  }
});
