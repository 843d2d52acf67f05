// The sphere's arithmetic, apart from the 3D library so the start-up bundle stays small.

export const BACKGROUND_BALLS = 420;
export const MAX_AUTOMATION_BALLS = 240;

// Point i of n on the unit sphere, spread by the golden angle.
export function spherePoint(i: number, n: number): [number, number, number] {
  const y = n < 2 ? 0 : 1 - (2 * i) / (n - 1);
  const r = Math.sqrt(Math.max(0, 1 - y * y));
  const t = i * Math.PI * (3 - Math.sqrt(5));
  return [Math.cos(t) * r, y, Math.sin(t) * r];
}

export function spherePoints(n: number, scale: number): [number, number, number][] {
  return Array.from({ length: n }, (_, i) => spherePoint(i, n).map((c) => c * scale) as [number, number, number]);
}

export const automationBallCount = (n: number): number => Math.min(n, MAX_AUTOMATION_BALLS);

export const pulse = (ms: number, reduced: boolean): number => 1.35 + 0.2 * (reduced ? 1 : 0.5 + 0.5 * Math.sin(ms / 260));

export const easeShare = (step: number, reduced: boolean): number => (reduced ? 1 : Math.min(4 * step, 1));

export function ballColors(dark: boolean, accent: string) {
  return {
    background: dark ? "#8d8892" : "#c9c2cb",
    running: accent || "#ff5a50",
    failed: dark ? "#e5484d" : "#b42318",
    idle: dark ? "#b9b4bd" : "#8f8892",
  };
}
