import { expect, it } from "vitest";
import { installFakeShell } from "./backend/testing/fakeShell";

it("marks \"script started\" as soon as the entry module loads", async () => {
  const { shell, uninstall } = installFakeShell();
  try {
    await import("./launch");
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([["launch_mark", { step: "script started" }]]);
  } finally {
    uninstall();
  }
});

it("is the entry module's first import", async () => {
  const { readFileSync } = await import("node:fs");
  const main = readFileSync(new URL("./main.tsx", import.meta.url), "utf8");
  expect(main.split("\n")[0]).toBe('import "./launch";');
});
