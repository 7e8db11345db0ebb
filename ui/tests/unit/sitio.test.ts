// Server state, news, clock, event countdown and links, through the real page and bridge.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SiteInfo } from "../../src/tipos";
import { $, asentar, cargarPagina, falla, ok, PuenteFalso, URL_SITIO } from "./puente-falso";

const ORIGEN = `https://${import.meta.env.VITE_SITIO_HOST}`;

const noticia = (n: number, extra: Partial<SiteInfo["news"][number]> = {}) => ({
  date: `2026-0${n}-01`,
  title: `Noticia ${n}`,
  category: null,
  url: null,
  pinned: false,
  ...extra,
});

const sitioBase = (extra: Partial<SiteInfo> = {}): SiteInfo => ({
  online: true,
  players: 1234,
  serverTime: "18:42 GMT-3",
  serverEpochMs: null,
  serverTimeZone: null,
  news: [],
  mvp: { alive: 3, total: 12 },
  event: null,
  mvpUrl: null,
  ...extra,
});

async function conSitio(info: SiteInfo | (() => ReturnType<typeof falla>), puente = new PuenteFalso()) {
  puente.responder("site_info", typeof info === "function" ? info : () => ok(info));
  await cargarPagina(puente);
  await asentar();
  return puente;
}

const valor = (id: string) => ({ texto: $(id).textContent, vacio: $(id).classList.contains("vacio") });

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("mostrarSitio", () => {
  it("shows state, players, clock reading with its zone, and the MVP count", async () => {
    await conSitio(sitioBase());
    expect($("estado").dataset.on).toBe("true");
    expect($("estado-texto").textContent).toBe("En línea");
    expect(valor("jugadores")).toEqual({ texto: "1234", vacio: false });
    expect(valor("reloj")).toEqual({ texto: "18:42", vacio: false });
    expect($("reloj-zona").textContent).toBe("GMT-3");
    expect(valor("mvp")).toEqual({ texto: "3/12", vacio: false });
    expect($("evento").hidden).toBe(true);
  });

  it("off line: red pill, no players; a bare reading keeps the label Hora; no MVP", async () => {
    await conSitio(sitioBase({ online: false, serverTime: "18:42", mvp: null }));
    expect($("estado").dataset.on).toBe("false");
    expect($("estado-texto").textContent).toBe("Fuera de línea");
    expect(valor("jugadores")).toEqual({ texto: "—", vacio: true });
    expect($("reloj-zona").textContent).toBe("Hora");
    expect(valor("mvp")).toEqual({ texto: "—", vacio: true });
  });

  it("an empty server time leaves the clock dim", async () => {
    await conSitio(sitioBase({ serverTime: "" }));
    expect(valor("reloj")).toEqual({ texto: "—", vacio: true });
  });

  it("shows the first three of six news, numbered, with their tags", async () => {
    await conSitio(
      sitioBase({
        news: [
          noticia(1, { pinned: true, category: "Eventos" }),
          noticia(2, { pinned: true }),
          noticia(3, { category: "Parches" }),
          noticia(4),
          noticia(5),
          noticia(6),
        ],
      }),
    );
    const items = [...$("lista").children];
    expect(items).toHaveLength(3);
    expect(items.map((li) => li.querySelector(".indice")!.textContent)).toEqual(["01", "02", "03"]);
    expect(items.map((li) => li.querySelector(".titulo")!.textContent)).toEqual(["Noticia 1", "Noticia 2", "Noticia 3"]);
    expect(items.map((li) => li.querySelector(".fecha")!.textContent)).toEqual(["2026-01-01", "2026-02-01", "2026-03-01"]);
    expect(items.map((li) => li.querySelector(".categoria")?.textContent ?? null)).toEqual([
      "Fijada · Eventos",
      "Fijada",
      "Parches",
    ]);
    expect(items.map((li) => li.classList.contains("fijada"))).toEqual([true, true, false]);
  });

  it("a news item without category and not pinned has no tag; no news keeps the placeholder", async () => {
    await conSitio(sitioBase({ news: [noticia(1)] }));
    expect($("lista").querySelector(".categoria")).toBeNull();

    await conSitio(sitioBase({ news: [] }));
    expect([...$("lista").children].map((li) => [li.className, li.textContent])).toEqual([
      ["vacio", "Todavía no hay novedades que contar."],
    ]);
  });

  it("site_info failing gives the off-line display and a warning", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    await conSitio(() => falla("El sitio respondio algo que no es el JSON esperado"));
    expect(aviso).toHaveBeenCalledWith("No se pudo leer el estado del sitio:", "El sitio respondio algo que no es el JSON esperado");
    expect($("estado").dataset.on).toBe("");
    expect($("estado-texto").textContent).toBe("Sin conexión");
    for (const id of ["jugadores", "reloj", "mvp"]) expect(valor(id)).toEqual({ texto: "—", vacio: true });
    expect($("reloj-zona").textContent).toBe("Hora");
    expect($("evento").hidden).toBe(true);
  });

  it("a time zone the page cannot format falls back to the off-line display", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await conSitio(sitioBase({ serverEpochMs: 1767225600000, serverTimeZone: "Marte/Olympus" }));
    expect($("estado-texto").textContent).toBe("Sin conexión");
  });
});

describe("clock and countdown", () => {
  const reloj = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] as const;

  it("with epoch and zone the reading is replaced at once by a live clock that ticks each minute", async () => {
    vi.useFakeTimers({ toFake: [...reloj], now: new Date("2030-06-01T00:00:00Z") });
    // 15:04:30 in Santiago (UTC-4 in June).
    const epoch = Date.parse("2026-06-01T19:04:30Z");
    await conSitio(sitioBase({ serverTime: "15:03 CLT", serverEpochMs: epoch, serverTimeZone: "America/Santiago" }));
    await vi.advanceTimersByTimeAsync(0);
    expect($("reloj").textContent).toBe("15:04");
    expect($("reloj-zona").textContent).toBe("CLT");
    await vi.advanceTimersByTimeAsync(29_000);
    expect($("reloj").textContent).toBe("15:04");
    await vi.advanceTimersByTimeAsync(1_500);
    expect($("reloj").textContent).toBe("15:05");
  });

  it("counts an event down from 25:01:01, once a second", async () => {
    vi.useFakeTimers({ toFake: [...reloj] });
    const evento = { name: "Invasión de Poring", now: "2026-01-01T00:00:00Z", endsAt: "2026-01-02T01:01:01Z" };
    await conSitio(sitioBase({ event: evento }));
    await vi.advanceTimersByTimeAsync(0);
    expect($("evento").hidden).toBe(false);
    expect($("evento-nombre").textContent).toBe("Invasión de Poring");
    expect($("evento-timer").textContent).toBe("25:01:01");
    await vi.advanceTimersByTimeAsync(1000);
    expect($("evento-timer").textContent).toBe("25:01:00");
  });

  it("hides the event box when the countdown reaches zero", async () => {
    vi.useFakeTimers({ toFake: [...reloj] });
    const evento = { name: "Fin", now: "2026-01-01T00:00:00Z", endsAt: "2026-01-01T00:00:03Z" };
    await conSitio(sitioBase({ event: evento }));
    await vi.advanceTimersByTimeAsync(2000);
    expect($("evento-timer").textContent).toBe("00:00:01");
    expect($("evento").hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect($("evento-timer").textContent).toBe("00:00:00");
    expect($("evento").hidden).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ["now after endsAt", { name: "x", now: "2026-01-02T00:00:00Z", endsAt: "2026-01-01T00:00:00Z" }],
    ["texts that are not dates", { name: "x", now: "ayer", endsAt: "mañana" }],
  ])("%s keeps the box hidden", async (_, evento) => {
    await conSitio(sitioBase({ event: evento }));
    expect($("evento").hidden).toBe(true);
  });
});

describe("links", () => {
  const abiertas = (puente: PuenteFalso) => puente.llamadasA("plugin:opener|open_url").map((l) => l.args.url);

  it("news links open under the site; foreign hosts are taken back to the built-in site", async () => {
    const puente = await conSitio(
      sitioBase({
        news: [
          noticia(1, { url: "/noticias/42?x=1#arriba" }),
          noticia(2, { url: "https://evil.example:8443/robar?y=2#z" }),
          noticia(3, { url: `${ORIGEN}/propia#seccion` }),
        ],
      }),
    );
    await asentar();
    const items = [...$("lista").children] as HTMLElement[];
    for (const item of items) {
      expect(item.classList.contains("enlace")).toBe(true);
      expect(item.getAttribute("role")).toBe("link");
      expect(item.tabIndex).toBe(0);
    }
    items[0].click();
    items[1].dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    items[2].dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true }));
    await asentar();
    expect(abiertas(puente)).toEqual([
      `${URL_SITIO}/noticias/42?x=1#arriba`,
      `${ORIGEN}/robar?y=2`,
      `${ORIGEN}/propia#seccion`,
    ]);
  });

  it("a news item without url is not a link", async () => {
    await conSitio(sitioBase({ news: [noticia(1)] }));
    expect($("lista").children[0].classList.contains("enlace")).toBe(false);
  });

  it("the MVP cell opens the built-in MVP page, or the site's own when it gives one", async () => {
    let puente = await conSitio(sitioBase());
    await asentar();
    $("celda-mvp").click();
    await asentar();
    expect(abiertas(puente)).toEqual([`${ORIGEN}/mvp`]);

    puente = await conSitio(sitioBase({ mvpUrl: "/mvp/vivos" }));
    await asentar();
    $("celda-mvp").click();
    await asentar();
    expect(abiertas(puente)).toEqual([`${URL_SITIO}/mvp/vivos`]);
  });

  it("account buttons open the built-in site; the chat button its invitation", async () => {
    const puente = await conSitio(sitioBase());
    for (const boton of $("enlaces").querySelectorAll("button")) boton.click();
    await asentar();
    expect(abiertas(puente)).toEqual([
      `${ORIGEN}/cuenta`,
      `${ORIGEN}/registro`,
      `${ORIGEN}/ranking`,
      import.meta.env.VITE_CHAT_URL,
    ]);
  });

  it("a failing browser opening is only a warning", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    const puente = new PuenteFalso().responder("plugin:opener|open_url", () => falla("no permitido"));
    await conSitio(sitioBase(), puente);
    $("enlaces").querySelector("button")!.click();
    await asentar();
    expect(aviso).toHaveBeenCalledWith("No se pudo abrir el navegador:", "no permitido");
    expect($("linea").classList.contains("error")).toBe(false);
  });
});

describe("music", () => {
  class AudioFalso extends EventTarget {
    static ultimo: AudioFalso;
    paused = true;
    loop = false;
    volume = 1;
    rechazar = false;
    constructor(readonly src: string) {
      super();
      AudioFalso.ultimo = this;
    }
    play(): Promise<void> {
      if (this.rechazar) return Promise.reject(new Error("NotAllowedError"));
      this.paused = false;
      return Promise.resolve();
    }
    pause(): void {
      this.paused = true;
    }
  }

  it("appears when the file can play, remembers the choice and toggles", async () => {
    vi.stubGlobal("Audio", AudioFalso);
    localStorage.setItem("taleno.musica", "on");
    await cargarPagina();
    const audio = AudioFalso.ultimo;
    expect([audio.src, audio.loop, audio.volume]).toEqual(["./art/tema.mp3", true, 0.35]);
    expect($("btn-sonido").hidden).toBe(true);

    audio.dispatchEvent(new Event("canplaythrough"));
    await asentar();
    expect($("btn-sonido").hidden).toBe(false);
    expect(audio.paused).toBe(false);
    expect($("btn-sonido").getAttribute("aria-pressed")).toBe("true");

    $("btn-sonido").click();
    expect(audio.paused).toBe(true);
    expect($("btn-sonido").getAttribute("aria-pressed")).toBe("false");
    expect(localStorage.getItem("taleno.musica")).toBe("off");
    vi.unstubAllGlobals();
  });

  it("hides the button when the file is missing or playing is refused", async () => {
    vi.stubGlobal("Audio", AudioFalso);
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("taleno.musica", "off");
    await cargarPagina();
    AudioFalso.ultimo.dispatchEvent(new Event("error"));
    expect($("btn-sonido").hidden).toBe(true);

    await cargarPagina();
    const audio = AudioFalso.ultimo;
    audio.rechazar = true;
    audio.dispatchEvent(new Event("canplaythrough"));
    $("btn-sonido").click();
    await asentar();
    expect(aviso.mock.calls.some((c) => c[0] === "No se pudo reproducir la musica:")).toBe(true);
    expect($("btn-sonido").hidden).toBe(true);
    vi.unstubAllGlobals();
  });
});
