// The app, loaded by the entry module once its first reads are asked.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { AppModel } from "./app/model";
import type { FirstReads } from "./app/firstReads";
import { backend } from "./backend";

export function start(firstReads: FirstReads): void {
  // The Hub is asked now and then whether it answers, so the status follows it while idle.
  const model = new AppModel(backend, { hubWatchMs: 30_000, firstReads });
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App backend={backend} model={model} />
    </StrictMode>,
  );
  // The start-up reads are taken now, not after the first commit and the frames
  // drawn before its effects run (the root component's own start is then a no-op).
  void model.start();
}
