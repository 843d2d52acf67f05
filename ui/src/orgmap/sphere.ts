// The turning sphere of automations, drawn with three.js. Loaded on demand.
import * as THREE from "three";
import type { Automation } from "./map";
import { automationState } from "./map";
import { automationBallCount, BACKGROUND_BALLS, CAMERA_DISTANCE, fitFov, SPHERE_FOV, ballColors, easeShare, pulse, spherePoints } from "./sphereMath";

export interface SphereHandle {
  update(list: Automation[], focus: string | null): void;
  dispose(): void;
}

export function mountSphere(
  canvas: HTMLCanvasElement,
  opts: { onHover: (name: string | null, x: number, y: number) => void; onPick: (uuid: string) => void },
): SphereHandle {
  const dark = matchMedia("(prefers-color-scheme: dark)").matches;
  const reduced = matchMedia("(prefers-reduced-motion: reduce)").matches;
  const accent = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim();
  const colors = ballColors(dark, accent);
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true });
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(SPHERE_FOV, 1, 0.1, 100);
  const rest = new THREE.Vector3(0, 0, CAMERA_DISTANCE);
  camera.position.copy(rest);
  camera.lookAt(0, 0, 0);
  scene.add(new THREE.AmbientLight(0xffffff, 0.7));
  const key = new THREE.DirectionalLight(0xffffff, 2.2);
  key.position.set(3, 4, 5);
  const rim = new THREE.DirectionalLight(0xff7a59, 1.1);
  rim.position.set(-4, -2, 3);
  scene.add(key, rim);
  const group = new THREE.Group();
  group.rotation.set(0.35, 0, -0.18);
  scene.add(group);

  const bgGeo = new THREE.SphereGeometry(0.07, 12, 12);
  const bgMat = new THREE.MeshStandardMaterial({ color: colors.background, metalness: 0.6, roughness: 0.32, transparent: true, opacity: 0.55 });
  const bg = new THREE.InstancedMesh(bgGeo, bgMat, BACKGROUND_BALLS);
  const m = new THREE.Matrix4();
  spherePoints(BACKGROUND_BALLS, 1.6).forEach((p, i) => bg.setMatrixAt(i, m.makeTranslation(p[0], p[1], p[2])));
  group.add(bg);

  const ballGeo = new THREE.SphereGeometry(0.15, 20, 20);
  const mats = {
    running: new THREE.MeshStandardMaterial({ color: colors.running, roughness: 0.35, metalness: 0.15 }),
    failed: new THREE.MeshStandardMaterial({ color: colors.failed, roughness: 0.35, metalness: 0.15 }),
    idle: new THREE.MeshStandardMaterial({ color: colors.idle, roughness: 0.35, metalness: 0.15 }),
  };
  let balls: { mesh: THREE.Mesh; a: Automation }[] = [];
  let focus: string | null = null;

  const resize = () => {
    const w = canvas.clientWidth || 1;
    const h = canvas.clientHeight || 1;
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.fov = fitFov(w / h);
    camera.updateProjectionMatrix();
  };
  const observer = new ResizeObserver(resize);
  observer.observe(canvas);
  resize();

  let visible = true;
  const io = new IntersectionObserver((e) => (visible = e.some((x) => x.isIntersecting)));
  io.observe(canvas);

  const ray = new THREE.Raycaster();
  const pointer = new THREE.Vector2();
  const hit = (e: PointerEvent) => {
    const r = canvas.getBoundingClientRect();
    pointer.set(((e.clientX - r.left) / r.width) * 2 - 1, -((e.clientY - r.top) / r.height) * 2 + 1);
    ray.setFromCamera(pointer, camera);
    const found = ray.intersectObjects(balls.map((b) => b.mesh))[0];
    return found ? balls.find((b) => b.mesh === found.object) : undefined;
  };
  const onMove = (e: PointerEvent) => {
    const b = hit(e);
    canvas.style.cursor = b ? "pointer" : "";
    opts.onHover(b ? b.a.name : null, e.clientX, e.clientY);
  };
  const onUp = (e: PointerEvent) => {
    const b = hit(e);
    if (b) opts.onPick(b.a.uuid);
  };
  const onLeave = () => opts.onHover(null, 0, 0);
  canvas.addEventListener("pointermove", onMove);
  canvas.addEventListener("pointerup", onUp);
  canvas.addEventListener("pointerleave", onLeave);

  let last = performance.now();
  let frame = 0;
  const target = new THREE.Vector3();
  const look = new THREE.Vector3();
  const tick = (now: number) => {
    frame = requestAnimationFrame(tick);
    const step = Math.min(0.05, (now - last) / 1000);
    last = now;
    if (!visible || document.hidden) return;
    if (!focus && !reduced) group.rotation.y += 0.12 * step;
    for (const b of balls) {
      const s = automationState(b.a) === "running" ? pulse(now, reduced) : 1;
      b.mesh.scale.setScalar(s);
    }
    const f = focus ? balls.find((b) => b.a.uuid === focus) : undefined;
    const share = easeShare(step, reduced);
    if (f) {
      f.mesh.getWorldPosition(look);
      target.copy(look).multiplyScalar(1.6);
    } else {
      target.copy(rest);
      look.set(0, 0, 0);
    }
    camera.position.lerp(target, share);
    camera.lookAt(look);
    renderer.render(scene, camera);
  };
  frame = requestAnimationFrame(tick);

  return {
    update(list, nextFocus) {
      focus = nextFocus;
      for (const b of balls) group.remove(b.mesh);
      const shown = list.slice(0, automationBallCount(list.length));
      const points = spherePoints(shown.length, 1.6 * 1.04);
      balls = shown.map((a, i) => {
        const mesh = new THREE.Mesh(ballGeo, mats[automationState(a)]);
        mesh.position.set(...points[i]);
        group.add(mesh);
        return { mesh, a };
      });
    },
    dispose() {
      cancelAnimationFrame(frame);
      observer.disconnect();
      io.disconnect();
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointerleave", onLeave);
      bgGeo.dispose();
      bgMat.dispose();
      ballGeo.dispose();
      Object.values(mats).forEach((x) => x.dispose());
      bg.dispose();
      renderer.dispose();
    },
  };
}
