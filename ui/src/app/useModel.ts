import { useSyncExternalStore } from "react";
import type { AppModel, AppState } from "./model";

export function useAppState(model: AppModel): AppState {
  return useSyncExternalStore(model.subscribe, model.getState, model.getState);
}

// Any small store with subscribe/getState.
export function useStore<T>(store: { subscribe(fn: () => void): () => void; getState(): T }): T {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
