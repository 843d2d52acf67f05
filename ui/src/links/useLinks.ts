// Links clicked in the chat column go through the router; a link some
// component already handled (its default prevented) is left alone.
import { useCallback } from "react";
import type { AppModel } from "../app/model";
import { messageOf } from "../backend/status";
import { follow, followCard, type LinkOps } from "./router";

function opsOf(model: AppModel): LinkOps {
  const b = model.backend;
  return {
    openTessel: (p) => b.openTessel(p),
    openUrl: (u) => b.openUrl(u),
    openContactLink: (u) => b.openContactLink(u),
    openWorkspaceLink: (w, h) => b.openWorkspaceLink(w, h),
    showPage: (w, h) => model.side({ type: "page", workspaceId: w, href: h }),
  };
}

export function useLinkFollower(model: AppModel, folderId: string | null) {
  return useCallback(
    (href: string) =>
      void follow(opsOf(model), href, folderId, messageOf).then((err) => {
        if (err) model.reportError(err);
      }),
    [model, folderId],
  );
}

// Links inside approval cards.
export function useCardLinkFollower(model: AppModel) {
  return useCallback((href: string) => void followCard(opsOf(model), href), [model]);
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
