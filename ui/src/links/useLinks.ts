// Links clicked in the chat column go through the router; a link some
// component already handled (its default prevented) is left alone.
import { useCallback } from "react";
import type { AppModel } from "../app/model";
import { messageOf } from "../app/status";
import { follow } from "./router";

export function useLinkFollower(model: AppModel, folderId: string | null) {
  const b = model.backend;
  return useCallback(
    (href: string) =>
      void follow(
        {
          openTessel: (p) => b.openTessel(p),
          openUrl: (u) => b.openUrl(u),
          openContactLink: (u) => b.openContactLink(u),
          openWorkspaceLink: (w, h) => b.openWorkspaceLink(w, h),
          showPage: (w, h) => model.side({ type: "page", workspaceId: w, href: h }),
        },
        href,
        folderId,
        messageOf,
      ).then((err) => {
        if (err) model.reportError(err);
      }),
    [b, model, folderId],
  );
}

export function onLinkClick(followLink: (href: string) => void) {
  return (e: React.MouseEvent) => {
    if (e.defaultPrevented) return;
    const a = (e.target as Element).closest?.("a[href]");
    if (!a) return;
    e.preventDefault();
    followLink(a.getAttribute("href") ?? "");
  };
}
