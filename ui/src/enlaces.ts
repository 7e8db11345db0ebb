// Elements that open pages of the game's web site in the player's browser.

import { abrirUrl } from "./bridge";

// Host of the game's site, a deployment setting of the front end.
export const SITIO_HOST: string = import.meta.env.VITE_SITIO_HOST;
export const ORIGEN_SITIO = `https://${SITIO_HOST}`;

const destinos = new WeakMap<HTMLElement, string>();

export function destinoDe(elemento: HTMLElement): string | undefined {
  return destinos.get(elemento);
}

function abrir(url: string): void {
  abrirUrl(url).catch((error) => console.warn("No se pudo abrir el navegador:", error));
}

// Addresses on the game's own hosts open as they are; any other address is
// taken back to the built-in site with the same path and query, so a site
// document can never send the player's browser somewhere foreign. The path
// and query are set on a parsed URL of the built-in site rather than joined
// to it as text: a path such as "@evil.example/x" or ".evil.example/x" (what
// "mailto:" and other schemes carry) would otherwise become part of the host.
function destinoPara(direccion: string, urlSitio: string): string | null {
  let url: URL;
  let base: URL;
  try {
    base = new URL(`${urlSitio}/`);
    url = new URL(direccion, base);
  } catch {
    return null;
  }
  const web = url.protocol === "http:" || url.protocol === "https:";
  if (web && (url.host === SITIO_HOST || url.host === base.host)) return url.href;
  const destino = new URL(ORIGEN_SITIO);
  destino.pathname = url.pathname.startsWith("/") ? url.pathname : `/${url.pathname}`;
  destino.search = url.search;
  return destino.href;
}

export interface Enlaces {
  hacerEnlace(elemento: HTMLElement, direccion: string): Promise<void>;
  prepararEnlaces(celdaMvp: HTMLElement, enlaces: HTMLElement): void;
}

export function crearEnlaces(urlSitio: Promise<string>): Enlaces {
  const hacerEnlace = async (elemento: HTMLElement, direccion: string): Promise<void> => {
    const sitio = await urlSitio;
    if (!sitio) return;
    const destino = destinoPara(direccion, sitio);
    if (destino === null) return;
    const yaEraEnlace = destinos.has(elemento);
    destinos.set(elemento, destino);
    if (yaEraEnlace) return;

    elemento.classList.add("enlace");
    elemento.tabIndex = 0;
    elemento.setAttribute("role", "link");
    const activar = (e: Event): void => {
      e.preventDefault();
      const actual = destinos.get(elemento);
      if (actual) abrir(actual);
    };
    elemento.addEventListener("click", activar);
    elemento.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") activar(e);
    });
  };

  const prepararEnlaces = (celdaMvp: HTMLElement, enlaces: HTMLElement): void => {
    // Asked before any site-given address, so the site's own MVP page wins.
    if (!destinos.has(celdaMvp)) void hacerEnlace(celdaMvp, `${ORIGEN_SITIO}/mvp`);
    for (const boton of enlaces.querySelectorAll<HTMLElement>("button")) {
      const destino = boton.dataset.url || (boton.dataset.ruta ? `${ORIGEN_SITIO}${boton.dataset.ruta}` : "");
      if (!destino) {
        boton.hidden = true;
        continue;
      }
      boton.addEventListener("click", () => abrir(destino));
    }
  };

  return { hacerEnlace, prepararEnlaces };
}
