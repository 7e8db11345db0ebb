// The built page in Debian's chromium, with a stand-in for the shell's bridge:
// the page before its script runs, a run of statuses, the off-line display.
// Screenshots at the window's 1050x690 go to $TALENO_UI_ARTIFACTS.
//
//   TALENO_UI_DIST=<built page> TALENO_UI_ARTIFACTS=<folder> node tests/browser/pagina.browser.mjs
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const UI = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const DIST = resolve(process.env.TALENO_UI_DIST ?? join(UI, "dist"));
const ARTEFACTOS = resolve(process.env.TALENO_UI_ARTIFACTS ?? join(UI, "..", "build", "ui-screenshots"));
const TIPOS = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".png": "image/png" };

// The policy the shell sends with its pages, with the script's digest.
function politica() {
  const script = readdirSync(join(DIST, "assets")).find((f) => f.endsWith(".js"));
  const digest = createHash("sha256").update(readFileSync(join(DIST, "assets", script))).digest("base64");
  return (
    "default-src 'self'; img-src 'self' asset: data:; media-src 'self' asset:; " +
    `style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-${digest}'; connect-src 'self' ipc: http://ipc.localhost`
  );
}

// Serves the built folder like the shell: an unknown path gets the start page.
function servir() {
  const csp = politica();
  const servidor = createServer((req, res) => {
    const ruta = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let archivo = join(DIST, ruta === "/" ? "index.html" : ruta);
    let cuerpo;
    try {
      if (!archivo.startsWith(DIST)) throw new Error("fuera");
      cuerpo = readFileSync(archivo);
    } catch {
      archivo = join(DIST, "index.html");
      cuerpo = readFileSync(archivo);
    }
    res.writeHead(200, { "Content-Type": TIPOS[extname(archivo)] ?? "application/octet-stream", "Content-Security-Policy": csp });
    res.end(cuerpo);
  });
  return new Promise((r) => servidor.listen(0, "127.0.0.1", () => r(servidor)));
}

// Installed before the page's own script: answers every message like the
// shell would, from a table of answers given per test.
function puenteDePrueba(respuestas) {
  window.__llamadas = [];
  window.__entregas = {};
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage({ id, cmd, args }) {
          window.__llamadas.push({ cmd, args });
          const r = respuestas[cmd] ?? { ok: true, value: null };
          if (r.never) return;
          setTimeout(() => {
            window.__entregas[cmd] = performance.now();
            window.__taleno.resolve(id, r.ok, r.value);
          }, 5);
        },
      },
    },
  };
}

// Installed before the page's own script: every change of the event box
// (countdown text, hidden or shown) with the page's monotonic time.
function observarEvento() {
  window.__evento = [];
  let antes = { texto: "", oculto: true };
  new MutationObserver(() => {
    // While the document is still being parsed the box may be there before its timer.
    const caja = document.getElementById("evento");
    const reloj = document.getElementById("evento-timer");
    if (!caja || !reloj) return;
    const ahora = { texto: reloj.textContent, oculto: caja.hidden };
    if (ahora.texto === antes.texto && ahora.oculto === antes.oculto) return;
    window.__evento.push({ t: performance.now(), ...ahora });
    antes = ahora;
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden"] });
}

const SITIO = {
  online: true,
  players: 1287,
  serverTime: "21:40 GMT-3",
  serverEpochMs: null,
  serverTimeZone: null,
  news: [
    { date: "14 dic 2026", title: "Episodio 17.1: llegan las ruinas de Glast Heim", category: "Parche", url: "/noticias/171", pinned: true },
    { date: "10 dic 2026", title: "Evento de invierno: Poring navideño", category: "Evento", url: "https://otro.example/evento?id=3", pinned: false },
    { date: "02 dic 2026", title: "Mantenimiento semanal completado", category: null, url: null, pinned: false },
    { date: "28 nov 2026", title: "No se muestra", category: null, url: null, pinned: false },
  ],
  mvp: { alive: 7, total: 24 },
  event: { name: "Invasión de Poring", endsAt: "2026-12-15T23:41:02Z", now: "2026-12-14T22:40:01Z" },
  mvpUrl: "/mvp",
};

const BASE = {
  site_url: { ok: true, value: "http://198.51.100.27" },
  "plugin:app|version": { ok: true, value: "0.6.1" },
  "plugin:event|listen": { ok: true, value: null },
  check_update: { ok: true, value: null },
  site_info: { ok: true, value: SITIO },
};

let servidor, contexto, perfil, origen;

before(async () => {
  mkdirSync(ARTEFACTOS, { recursive: true });
  servidor = await servir();
  origen = `http://127.0.0.1:${servidor.address().port}`;
  perfil = mkdtempSync(join(tmpdir(), "taleno-chromium-"));
  contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1050, height: 690 },
    deviceScaleFactor: 1,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
});

after(async () => {
  await contexto?.close();
  servidor?.close();
  if (perfil) rmSync(perfil, { recursive: true, force: true });
});

async function abrir(respuestas, { sinScript = false } = {}) {
  const pagina = await contexto.newPage();
  const problemas = [];
  pagina.on("pageerror", (e) => problemas.push(`error: ${e.message}`));
  pagina.on("console", (m) => {
    if (m.type() === "error") problemas.push(`console: ${m.text()}`);
  });
  await pagina.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => console.error(`CSP ${e.violatedDirective} ${e.blockedURI}`));
  });
  await pagina.addInitScript(puenteDePrueba, respuestas);
  await pagina.addInitScript(observarEvento);
  if (sinScript) await pagina.route("**/assets/index-*.js", (ruta) => ruta.abort());
  await pagina.goto(`${origen}/index.html`);
  await pagina.evaluate(() => document.fonts.ready);
  return { pagina, problemas };
}

const texto = (pagina, sel) => pagina.locator(sel).textContent();
const color = (pagina, sel) => pagina.locator(sel).evaluate((el) => getComputedStyle(el).color);
const GRIS = "rgb(141, 147, 161)";
const TENUE = "rgb(102, 109, 125)";

// WebKitGTK sets the same fonts about 3 % wider than Chromium, so a text
// that an ellipsis may cut has to fit here with that much room to spare.
const HOLGURA = 1.05;

// Texts that their element cuts (or nearly cuts) with its ellipsis or its
// clipping; the status message is allowed to be cut when it is long.
function textosCortados(pagina, { mensajeLargo = false } = {}) {
  return pagina.evaluate(
    ([holgura, mensajeLargo]) => {
      const cortados = [];
      for (const el of document.body.querySelectorAll("*")) {
        const cs = getComputedStyle(el);
        const corta = cs.textOverflow === "ellipsis" || (cs.overflowX !== "visible" && cs.whiteSpace === "nowrap");
        if (!corta || el.getClientRects().length === 0 || el.textContent.trim() === "") continue;
        if (mensajeLargo && el.id === "mensaje") continue;
        const rango = document.createRange();
        rango.selectNodeContents(el);
        const texto = rango.getBoundingClientRect().width;
        const px = (p) => parseFloat(cs[p]) || 0;
        const sitio =
          el.getBoundingClientRect().width -
          px("paddingLeft") - px("paddingRight") - px("borderLeftWidth") - px("borderRightWidth");
        if (el.scrollWidth > el.clientWidth || texto * holgura > sitio) {
          cortados.push(`${el.id || el.className} "${el.textContent.trim()}": ${texto.toFixed(2)} px in ${sitio.toFixed(2)} px`);
        }
      }
      return cortados;
    },
    [HOLGURA, mensajeLargo],
  );
}

// The side panel holds all it shows: no scrollbar along its edge. WebKitGTK
// sets the texts a little larger, so the panel keeps some room to spare here.
function panelLleno(pagina) {
  return pagina.locator("aside").evaluate(
    (el, holgura) => {
      const cs = getComputedStyle(el);
      const hijos = [...el.children].reduce((suma, h) => suma + h.getBoundingClientRect().height, 0);
      const alto = hijos + parseFloat(cs.rowGap) * (el.children.length - 1) + parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom);
      const desborde = el.scrollHeight - el.clientHeight;
      return desborde === 0 && alto * holgura <= el.clientHeight ? { cabe: true } : { cabe: false, alto, sitio: el.clientHeight, desborde };
    },
    HOLGURA,
  );
}

async function captura(pagina, nombre, { mensajeLargo = false } = {}) {
  // Let animations and transitions settle into a representative frame.
  await pagina.waitForTimeout(300);
  await pagina.screenshot({ path: join(ARTEFACTOS, `${nombre}.png`) });
  assert.deepEqual(await textosCortados(pagina, { mensajeLargo }), [], `texts cut in ${nombre}`);
}

describe("the built page", () => {
  it("before its script runs shows the initial state", async () => {
    const { pagina } = await abrir(BASE, { sinScript: true });
    assert.equal(await texto(pagina, "#estado-texto"), "Consultando");
    assert.equal(await color(pagina, "#estado"), GRIS);
    for (const id of ["#jugadores", "#reloj", "#mvp"]) {
      assert.equal(await texto(pagina, id), "—");
      assert.equal(await color(pagina, id), TENUE, id);
    }
    assert.equal(await texto(pagina, "#reloj-zona"), "Hora");
    assert.deepEqual(await pagina.locator("#lista li").allTextContents(), ["Todavía no hay novedades que contar."]);
    assert.equal(await texto(pagina, "#mensaje"), "Buscando actualizaciones...");
    assert.equal(await texto(pagina, "#cifras"), "");
    assert.equal(await pagina.locator("#relleno").evaluate((el) => el.getBoundingClientRect().width), 0);
    assert.equal(await pagina.locator("#jugar").isDisabled(), true);
    for (const id of ["#btn-registro", "#btn-sonido", "#aviso-version"]) assert.equal(await pagina.locator(id).isVisible(), false, id);
    assert.equal(await texto(pagina, "#version"), "");
    // Fonts and pictures of the table are in use.
    assert.equal(await pagina.evaluate(() => ["14px Barlow", "30px Marcellus", "11px 'JetBrains Mono'"].every((f) => document.fonts.check(f))), true);
    for (const img of await pagina.locator("img").all()) {
      assert.ok((await img.evaluate((el) => el.complete && el.naturalWidth)) > 0);
    }
    await captura(pagina, "inicial");
    await pagina.close();
  });

  it("renders a run of statuses and the site's state", async () => {
    const respuestas = { ...BASE, check_update: { ok: true, value: { version: "0.7.0", notes: null } }, start_update: { never: true } };
    const { pagina, problemas } = await abrir(respuestas);
    await pagina.waitForFunction(() => window.__llamadas.some((l) => l.cmd === "start_update"));
    const orden = await pagina.evaluate(() => window.__llamadas.map((l) => l.cmd));
    assert.ok(orden.lastIndexOf("plugin:event|listen") < orden.indexOf("start_update"));

    await pagina.locator("#estado[data-on='true']").waitFor();
    assert.equal(await color(pagina, "#estado"), "rgb(127, 217, 166)");
    assert.equal(await texto(pagina, "#jugadores"), "1287");
    assert.equal(await pagina.locator("#lista li").count(), 3);
    // The server's own pair of times is 25:01:01 apart: the first value shown.
    assert.equal((await pagina.evaluate(() => window.__evento[0]))?.texto, "25:01:01");
    assert.equal(await texto(pagina, "#version"), "v0.6.1");
    assert.equal(await pagina.locator("#aviso-version").isVisible(), true);
    // With the notice taking its row the side panel still holds all it shows.
    assert.deepEqual(await panelLleno(pagina), { cabe: true });

    const estado = (p) => pagina.evaluate((payload) => window.__taleno.event("patcher://status", payload), p);
    await estado({ kind: "checking" });
    assert.equal(await pagina.locator("#relleno.indeterminado").count(), 1);
    await estado({ kind: "downloading", done: 0, total: 3, received: 524288, expected: 1048576, bytesPerSec: 0 });
    assert.equal(await texto(pagina, "#mensaje"), "Descargando actualizaciones (1 de 3)");
    assert.equal(await texto(pagina, "#cifras"), "512 KB / 1.0 MB");
    await pagina.waitForTimeout(300);
    const fraccion = await pagina.evaluate(() => document.getElementById("relleno").offsetWidth / document.getElementById("barra").offsetWidth);
    assert.ok(Math.abs(fraccion - 1 / 6) < 0.01, `bar at ${fraccion}`);
    assert.equal(await pagina.locator("#btn-reparar").isDisabled(), true);
    await estado({ kind: "downloading", done: 1, total: 3, received: 734003, expected: 1048576, bytesPerSec: 2621440 });
    await captura(pagina, "descargando");

    // A long message is cut and never pushes the figures off the footer.
    await estado({ kind: "patchApplied", file: `${"2026-12-14_glast_heim_ruinas_".repeat(8)}.thor` });
    const pie = await pagina.evaluate(() => {
      const caja = (id) => document.getElementById(id).getBoundingClientRect();
      const m = document.getElementById("mensaje");
      return { cortado: m.scrollWidth > m.clientWidth, cifras: caja("cifras"), linea: caja("linea") };
    });
    assert.equal(pie.cortado, true);
    assert.ok(pie.cifras.width > 100 && pie.cifras.right <= pie.linea.right + 0.5, JSON.stringify(pie));
    await captura(pagina, "mensaje-largo", { mensajeLargo: true });

    await estado({ kind: "installing", done: 2, total: 3 });
    await estado({ kind: "patchApplied", file: "2026-12-14_glast.thor" });
    assert.equal(await texto(pagina, "#mensaje"), "Parche aplicado: 2026-12-14_glast.thor");
    await estado({ kind: "upToDate" });
    assert.equal(await texto(pagina, "#mensaje"), "El cliente está al día.");
    assert.equal(await pagina.locator("#jugar").isEnabled(), true);
    await captura(pagina, "al-dia");

    // A long failure is shown whole: it wraps within the footer, breaking
    // inside its address where it must, down to its last character, and the
    // side panel still holds all it shows.
    await estado({ kind: "failed", message: "No se pudo abrir el parche: ".repeat(12) + "fin" });
    await estado({ kind: "preparing", step: "cliente", received: 1, expected: 0, bytesPerSec: 0 });
    const error = (
      "No se pudo descargar https://talenoro.test/parches/" + "2026-12-14_glast_heim_ruinas_".repeat(5) + "fin.thor: " +
      "HTTP status client error (403 Forbidden) for url; el servidor no deja leer la carpeta de los parches. ".repeat(3)
    ).slice(0, 400);
    assert.equal(error.length, 400);
    await estado({ kind: "failed", message: error });
    assert.equal(await texto(pagina, "#mensaje"), `No se pudo actualizar: ${error}`);
    const entero = await pagina.evaluate(() => {
      const m = document.getElementById("mensaje");
      const caja = (el) => el.getBoundingClientRect();
      const texto = m.firstChild;
      const rango = document.createRange();
      rango.selectNodeContents(m);
      const ultimo = document.createRange();
      ultimo.setStart(texto, texto.length - 1);
      ultimo.setEnd(texto, texto.length);
      const r = (b) => ({ left: b.left, right: b.right, top: b.top, bottom: b.bottom });
      return {
        desborde: [m.scrollWidth - m.clientWidth, m.scrollHeight - m.clientHeight],
        mensaje: r(caja(m)),
        texto: r(rango.getBoundingClientRect()),
        ultimo: r(ultimo.getBoundingClientRect()),
        pie: r(caja(document.querySelector("footer"))),
        alto: window.innerHeight,
      };
    });
    const dentro = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    assert.ok(entero.desborde[0] <= 0 && entero.desborde[1] <= 0, JSON.stringify(entero));
    assert.ok(dentro(entero.texto, entero.mensaje) && dentro(entero.ultimo, entero.mensaje), JSON.stringify(entero));
    assert.ok(entero.ultimo.right > entero.ultimo.left && dentro(entero.mensaje, entero.pie), JSON.stringify(entero));
    assert.ok(entero.pie.bottom <= entero.alto + 0.5, JSON.stringify(entero));
    assert.equal(await color(pagina, "#mensaje"), "rgb(224, 123, 106)");
    assert.deepEqual(await panelLleno(pagina), { cabe: true });
    await captura(pagina, "error-largo");

    assert.deepEqual(problemas, []);
    await pagina.close();
  });

  it("shows the off-line display when the site cannot be read", async () => {
    const respuestas = { ...BASE, site_info: { ok: false, value: "No se pudo pedir http://198.51.100.27/api/launcher" } };
    const { pagina, problemas } = await abrir(respuestas);
    await pagina.locator("#estado-texto", { hasText: "Sin conexión" }).waitFor();
    assert.equal(await color(pagina, "#estado"), GRIS);
    for (const id of ["#jugadores", "#reloj", "#mvp"]) assert.equal(await color(pagina, id), TENUE, id);
    assert.equal(await pagina.locator("#evento").isVisible(), false);
    await captura(pagina, "sin-conexion");
    assert.deepEqual(problemas, []);
    await pagina.close();
  });

  it("counts a short event down second by second and hides it at its end", async () => {
    const ahora = Date.parse("2026-12-14T22:40:01Z");
    const evento = { name: "Invasión de Poring", now: new Date(ahora).toISOString(), endsAt: new Date(ahora + 3000).toISOString() };
    const { pagina, problemas } = await abrir({ ...BASE, site_info: { ok: true, value: { ...SITIO, event: evento } } });
    await pagina.waitForFunction(() => window.__evento.some((c) => c.oculto), null, { timeout: 10_000 });
    const { entrega, cambios } = await pagina.evaluate(() => ({ entrega: window.__entregas.site_info, cambios: window.__evento }));
    const pasos = cambios.map((c) => ({ visto: c.oculto ? "oculto" : c.texto, ms: c.t - entrega }));
    assert.deepEqual(pasos.map((p) => p.visto), ["00:00:03", "00:00:02", "00:00:01", "oculto"], JSON.stringify(pasos));
    // Each change at its whole second after the answer, never before it; the last one is endsAt.
    const TOLERANCIA_MS = 200;
    pasos.forEach((p, i) => assert.ok(p.ms >= i * 1000 && p.ms < i * 1000 + TOLERANCIA_MS, JSON.stringify(pasos)));
    assert.deepEqual(problemas, []);
    await pagina.close();
  });

  it("every link of the site document opens a page of the game's own site", async () => {
    // The built-in site host as the page uses it, from the account button.
    const { pagina: primera } = await abrir(BASE);
    await primera.getByRole("button", { name: "Mi cuenta" }).click();
    await primera.waitForFunction(() => window.__llamadas.some((l) => l.cmd === "plugin:opener|open_url"));
    const H = await primera.evaluate(() => new URL(window.__llamadas.find((l) => l.cmd === "plugin:opener|open_url").args.url).host);
    await primera.close();
    const S = BASE.site_url.value;
    const propios = [H, new URL(S).host];

    // Address given by the site, the one opened. Foreign hosts and other
    // schemes keep only their path (made to start with "/") and query.
    const casos = [
      ["mailto:@evil.example/phish", `https://${H}/@evil.example/phish`],
      ["x:.evil.example/robar", `https://${H}/.evil.example/robar`],
      ["https://otro.example/evento?id=3#arriba", `https://${H}/evento?id=3`],
      ["https://usuario:clave@evil.example/robar", `https://${H}/robar`],
      [`https://${H}@evil.example/robar`, `https://${H}/robar`],
      ["https://198.51.100.27.evil.example/robar", `https://${H}/robar`],
      ["https://evil%2Eexample/robar", `https://${H}/robar`],
      ["//evil.example/robar", `https://${H}/robar`],
      ["\\\\evil.example\\robar", `https://${H}/robar`],
      ["/\\evil.example/robar", `https://${H}/robar`],
      [" ftp://evil.example/robar?y=1 ", `https://${H}/robar?y=1`],
      ["x://evil.example/robar", `https://${H}/robar`],
      ["x:////evil.example/robar", `https://${H}//evil.example/robar`],
      ["x:\\evil.example/robar", `https://${H}//evil.example/robar`],
      ["x:..//evil.example/robar", `https://${H}//evil.example/robar`],
      ["mailto:x@evil.example", `https://${H}/x@evil.example`],
      ["x:@evil.example:443/robar", `https://${H}/@evil.example:443/robar`],
      ["x:%2F%2Fevil.example/robar", `https://${H}/%2F%2Fevil.example/robar`],
      ["x:%5C%5Cevil.example/robar", `https://${H}/%5C%5Cevil.example/robar`],
      ["x:?q=1", `https://${H}/?q=1`],
      ["javascript:alert(document.domain)", `https://${H}/alert(document.domain)`],
      ["java\tscript:alert(1)", `https://${H}/alert(1)`],
      ["data:text/html,<script>alert(1)</script>", `https://${H}/text/html,%3Cscript%3Ealert(1)%3C/script%3E`],
      ["/noticias/171?x=1#arriba", `${S}/noticias/171?x=1#arriba`],
      [`https://${H}/propia#seccion`, `https://${H}/propia#seccion`],
    ];
    // One page per MVP address and three news addresses.
    for (let i = 0; i < casos.length; i += 4) {
      const grupo = casos.slice(i, i + 4);
      const [mvpUrl, ...noticias] = grupo.map(([direccion]) => direccion);
      const sitio = { ...SITIO, mvpUrl, news: noticias.map((url, n) => ({ ...SITIO.news[2], title: `Noticia ${n}`, url })) };
      const { pagina, problemas } = await abrir({ ...BASE, site_info: { ok: true, value: sitio } });
      // The site is shown; its links are set one task later at the latest.
      await pagina.locator("#estado[data-on='true']").waitFor();
      await pagina.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      await pagina.locator("#celda-mvp").click();
      for (const item of await pagina.locator("#lista li").all()) await item.click();
      await pagina.waitForFunction((n) => window.__llamadas.filter((l) => l.cmd === "plugin:opener|open_url").length === n, grupo.length);
      const abiertas = await pagina.evaluate(() => window.__llamadas.filter((l) => l.cmd === "plugin:opener|open_url").map((l) => l.args.url));
      assert.deepEqual(abiertas, grupo.map(([, destino]) => destino));
      for (const url of abiertas) assert.ok(propios.includes(new URL(url).host), url);
      assert.deepEqual(problemas, []);
      await pagina.close();
    }
  });
});
