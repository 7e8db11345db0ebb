import { defineConfig } from "vitest/config";

// Built names: index-{hash}.js, index-{hash}.css, barlow-400-{hash}.woff2,
// crusader-{hash}.png ... exactly the files the launcher embeds.
function nombreDeRecurso(nombre: string): string {
  const fuente = /^(.*)-latin-(\d{3})-normal\.woff2$/.exec(nombre);
  if (fuente) return `assets/${fuente[1]}-${fuente[2]}-[hash][extname]`;
  if (nombre.endsWith(".css")) return "assets/index-[hash][extname]";
  return "assets/[name]-[hash][extname]";
}

export default defineConfig({
  base: "/",
  // Nothing is copied unprocessed: the optional theme music stays out.
  publicDir: false,
  build: {
    outDir: process.env.TALENO_UI_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) => nombreDeRecurso(info.names[0] ?? ""),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.ts"],
  },
});
