// Sending from the composer until the chat column's own turn controller
// takes over: the message goes to the Hub as a turn, its events unread.
import type { AppModel } from "../app/model";
import { messageOf } from "../backend/status";
import type { TurnOps } from "./ComposerDock";
import { skillRefusal } from "../skills/localConfig";
import { tierMember } from "../chat/tier";

export function basicTurns(model: AppModel, busy: boolean, setBusy: (b: boolean) => void, showError: (t: string) => void): TurnOps {
  return {
    busy,
    stopping: false,
    async send(text, opts) {
      if (busy) return text;
      setBusy(true);
      try {
        const chatId = await model.ensureChat();
        const s = model.getState();
        const body: Record<string, unknown> = { text, ...(opts.skills ? await opts.skills(false) : {}) };
        Object.assign(body, tierMember({ chosen: s.choices[chatId]?.tier, assistant: !!s.assistant, configured: model.configuredTierNow() }));
        if (opts.plan) body.plan = true;
        if (opts.fileId) body.file_id = opts.fileId;
        await model.backend.sendTurn(chatId, body, () => {});
        model.bump("files");
        return null;
      } catch (err) {
        const msg = messageOf(err);
        showError(skillRefusal(msg) ?? msg);
        return text;
      } finally {
        setBusy(false);
      }
    },
    stop() {
      const id = model.getState().currentChatId;
      if (id) model.backend.stopTurn(id).catch((e) => showError(`Couldn't stop the reply: ${messageOf(e)}`));
    },
    newestFile: () => null,
  };
}
