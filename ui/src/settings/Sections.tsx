// The settings sections past the account and Advanced panes.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { AppModel, AppState } from "../app/model";
import { SkillsSection } from "./skills/SkillsSection";
import { AssistantsPane } from "./assistants/AssistantsPane";
import { FilesPane } from "./files/FilesPane";
import { IntegrationsPane } from "./integrations/IntegrationsPane";
import { MemoryPane } from "./memory/MemoryPane";
import { PolicyCard } from "./policy/PolicyCard";
import type { Section } from "./sections";
import { AccountState } from "./vantorel/account";
import { VantorelPane } from "./vantorel/VantorelPane";

// The platform account state lives while the settings screen is open.
export function usePlatformAccount(model: AppModel) {
  const account = useMemo(() => {
    const b = model.backend;
    return new AccountState({
      account: () => b.tesselAccount(),
      orgs: () => b.tesselOrgs(),
      link: () => b.tesselLink(),
      setOrg: (uuid) => b.tesselSetOrg(uuid),
      unlink: () => b.tesselUnlink(),
      openLogin: (url) => b.openTesselLogin(url),
      openTessel: (path) => b.openTessel(path),
    });
  }, [model]);
  useEffect(() => {
    account.start();
    return () => account.close();
  }, [account]);
  const view = useSyncExternalStore(account.subscribe, account.getView, account.getView);
  return { account, view };
}

export function SectionPane({
  section,
  model,
  state,
  platform,
  goTo,
}: {
  section: Section;
  model: AppModel;
  state: AppState;
  platform: ReturnType<typeof usePlatformAccount>;
  goTo: (s: Section) => void;
}) {
  const toAccount = () => goTo("account");
  switch (section) {
    case "integrations":
      return <IntegrationsPane model={model} account={platform.view} goToAccount={toAccount} />;
    case "skills":
      return <SkillsSection model={model} state={state} account={platform.view} goToAccount={toAccount} />;
    case "assistants":
      return <AssistantsPane model={model} />;
    case "memory":
      return <MemoryPane model={model} />;
    case "files":
      return <FilesPane model={model} />;
    default:
      return null;
  }
}

// What the account section shows under the Pellora account.
export function AccountExtras({ model, platform }: { model: AppModel; platform: ReturnType<typeof usePlatformAccount> }) {
  return (
    <>
      <PolicyCard model={model} />
      <VantorelPane account={platform.account} view={platform.view} />
    </>
  );
}
