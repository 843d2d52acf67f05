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

export const SPHERE_FOV = 32;
export const CAMERA_DISTANCE = 7.4;
// The sphere of balls and the largest pulse of a ball on it.
export const SPHERE_EXTENT = 1.6 + 0.15 * 1.55;

// The camera's vertical field of view for a box of that width over height:
// the base angle while the box is wider than tall; in a narrower box, wide
// enough that the sphere still fits across it (the list column beside it would
// otherwise cover its sides).
export function fitFov(aspect: number): number {
  if (!(aspect > 0) || aspect >= 1) return SPHERE_FOV;
  const half = (SPHERE_FOV / 2) * (Math.PI / 180);
  return Math.min(150, (2 * Math.atan(Math.tan(half) / aspect) * 180) / Math.PI);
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
