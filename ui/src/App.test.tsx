import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { App } from "./App";
import { createBackend } from "./backend";

describe("the app frame", () => {
  it("says that Pellora is starting", () => {
    const html = renderToStaticMarkup(<App backend={createBackend(() => undefined)} />);
    expect(html).toContain("<h1");
    expect(html).toContain("Pellora is starting.");
    expect(html).toContain('role="status"');
  });
});
