// Renders the SVG sources of the page's pictures to the PNG files the build
// embeds (RGBA, at the SVG's own pixel size), with Debian's chromium.
// Run it after changing a drawing: `npm run art`.
import { readFileSync } from "node:fs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const carpeta = dirname(fileURLToPath(import.meta.url));
const dibujos = ["assassin-cross", "crusader", "mvp"];

const perfil = mkdtempSync(join(tmpdir(), "taleno-arte-"));
const navegador = await chromium.launchPersistentContext(perfil, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  for (const nombre of dibujos) {
    const svg = readFileSync(join(carpeta, `${nombre}.svg`), "utf8");
    const [, ancho, alto] = /width="(\d+)" height="(\d+)"/.exec(svg).map(Number);
    const pagina = await navegador.newPage({ viewport: { width: ancho, height: alto }, deviceScaleFactor: 1 });
    await pagina.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
    await pagina.locator("svg").screenshot({ path: join(carpeta, `${nombre}.png`), omitBackground: true });
    await pagina.close();
    console.log(`${nombre}.png ${ancho}x${alto}`);
  }
} finally {
  await navegador.close();
  rmSync(perfil, { recursive: true, force: true });
}
