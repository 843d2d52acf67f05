import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { APP_LOGO_SLUGS } from "./src/apps/logos.ts";
import { generateLogos } from "./scripts/app-logos.ts";

// Emits /app-logos/<slug>.svg into the build and serves them in development.
function appLogos(): Plugin {
  const logos = () => generateLogos(APP_LOGO_SLUGS);
  return {
    name: "pellora-app-logos",
    generateBundle() {
      for (const logo of logos()) {
        this.emitFile({ type: "asset", fileName: logo.fileName, source: logo.svg });
      }
    },
    configureServer(server) {
      const byPath = new Map(logos().map((l) => [`/${l.fileName}`, l.svg]));
      server.middlewares.use((req, res, next) => {
        const svg = req.url ? byPath.get(req.url.split("?")[0]) : undefined;
        if (svg === undefined) return next();
        res.setHeader("Content-Type", "image/svg+xml");
        res.end(svg);
      });
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), appLogos()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // Every font and image stays a file of its own in /assets/.
    assetsInlineLimit: 0,
    // One style sheet, named by the entry page: the app's chunk (loaded by the
    // entry module) draws its first frame already styled.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        assetFileNames: (asset) =>
          asset.names.includes("style.css") ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
    target: "es2022",
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
  },
});
