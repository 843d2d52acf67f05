import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf } from "../backend/status";

export interface Loaded<T> {
  value: T | undefined;
  error: string | null;
  loading: boolean;
  reload: () => void;
  set: (v: T) => void;
}

// Reads once when shown and on each `reload`; an answer to an older read is dropped.
export function useLoad<T>(read: () => Promise<T>, deps: unknown[]): Loaded<T> {
  const [value, setValue] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const seq = useRef(0);
  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    setError(null);
    read().then(
      (v) => {
        if (seq.current !== mine) return;
        setValue(v);
        setLoading(false);
      },
      (err) => {
        if (seq.current !== mine) return;
        setError(messageOf(err));
        setLoading(false);
      },
    );
    return () => {
      seq.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { value, error, loading, reload, set: setValue };
}

export const listOf = <T,>(v: unknown, key?: string): T[] => {
  if (Array.isArray(v)) return v as T[];
  if (key && v && typeof v === "object" && Array.isArray((v as Record<string, unknown>)[key]))
    return (v as Record<string, T[]>)[key];
  return [];
};
