// Server state, clock, MVP count, running event and news from "site_info".

import { invoke } from "./bridge";
import { buscarElemento, fijarValor } from "./dom";
import type { Enlaces } from "./enlaces";
import { formatearCuenta } from "./formato";
import type { ActiveEvent, SiteInfo } from "./tipos";

export const MAX_NOTICIAS = 3;

export interface Sitio {
  leerSitio(): Promise<void>;
  mostrarSitio(info: SiteInfo): void;
  iniciarReloj(info: SiteInfo): void;
  iniciarEvento(evento: ActiveEvent | null): void;
}

export function crearSitio(enlaces: Enlaces): Sitio {
  let temporizadorReloj: ReturnType<typeof setTimeout> | undefined;
  let temporizadorEvento: ReturnType<typeof setTimeout> | undefined;

  const detenerReloj = (): void => {
    clearTimeout(temporizadorReloj);
    temporizadorReloj = undefined;
  };

  const detenerEvento = (): void => {
    clearTimeout(temporizadorEvento);
    temporizadorEvento = undefined;
  };

  const iniciarReloj = (info: SiteInfo): void => {
    detenerReloj();
    if (!info.serverEpochMs || !info.serverTimeZone) return;
    const formato = new Intl.DateTimeFormat("es-CL", {
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
      timeZone: info.serverTimeZone,
    });
    const desfase = info.serverEpochMs - Date.now();
    const latido = (): void => {
      const ahora = Date.now() + desfase;
      fijarValor("reloj", formato.format(ahora));
      // Next tick just after the server's next full minute.
      const restoMinuto = ((ahora % 60000) + 60000) % 60000;
      temporizadorReloj = setTimeout(latido, 60000 - restoMinuto + 250);
    };
    latido();
  };

  const iniciarEvento = (evento: ActiveEvent | null): void => {
    detenerEvento();
    const caja = buscarElemento("evento");
    // The server's own pair of times, so the player's clock does not matter.
    const restante = evento ? Date.parse(evento.endsAt) - Date.parse(evento.now) : Number.NaN;
    if (!evento || !(restante > 0)) {
      caja.hidden = true;
      return;
    }
    const limite = performance.now() + restante;
    buscarElemento("evento-nombre").textContent = evento.name;
    const cuenta = buscarElemento("evento-timer");
    caja.hidden = false;
    // Each tick reads the clock, so a late timer never skips a second: the
    // value shown is the remaining time rounded up (3 s to go reads 00:00:03
    // until exactly 2 s remain), and the next tick is due when it next drops,
    // the last one at the deadline itself.
    const latido = (): void => {
      const queda = limite - performance.now();
      const segundos = Math.max(0, Math.ceil(queda / 1000));
      cuenta.textContent = formatearCuenta(segundos);
      if (segundos === 0) {
        detenerEvento();
        caja.hidden = true;
        return;
      }
      temporizadorEvento = setTimeout(latido, queda - (segundos - 1) * 1000);
    };
    latido();
  };

  const noticia = (entrada: SiteInfo["news"][number], posicion: number): HTMLLIElement => {
    const item = document.createElement("li");
    if (entrada.pinned) item.classList.add("fijada");
    if (typeof entrada.url === "string" && entrada.url !== "") void enlaces.hacerEnlace(item, entrada.url);

    const indice = document.createElement("span");
    indice.className = "indice num";
    indice.textContent = String(posicion).padStart(2, "0");

    const cuerpo = document.createElement("div");
    cuerpo.className = "cuerpo";
    const fecha = document.createElement("span");
    fecha.className = "fecha num";
    fecha.textContent = entrada.date;
    const titulo = document.createElement("span");
    titulo.className = "titulo";
    titulo.textContent = entrada.title;
    cuerpo.append(fecha, titulo);
    item.append(indice, cuerpo);

    const categoria = entrada.category ?? "";
    if (categoria !== "" || entrada.pinned) {
      const etiqueta = document.createElement("span");
      etiqueta.className = "categoria eyebrow";
      etiqueta.textContent = entrada.pinned ? (categoria !== "" ? `Fijada · ${categoria}` : "Fijada") : categoria;
      item.append(etiqueta);
    }
    return item;
  };

  const mostrarSitio = (info: SiteInfo): void => {
    const estado = buscarElemento("estado");
    estado.dataset.on = String(info.online);
    buscarElemento("estado-texto").textContent = info.online ? "En línea" : "Fuera de línea";

    fijarValor("jugadores", info.online ? String(info.players) : null);

    const [lectura = "", ...zona] = info.serverTime.split(" ");
    fijarValor("reloj", lectura !== "" ? lectura : null);
    buscarElemento("reloj-zona").textContent = zona.length > 0 ? zona.join(" ") : "Hora";
    iniciarReloj(info);

    fijarValor("mvp", info.mvp ? `${info.mvp.alive}/${info.mvp.total}` : null);

    iniciarEvento(info.event);

    if (typeof info.mvpUrl === "string" && info.mvpUrl !== "") {
      void enlaces.hacerEnlace(buscarElemento("celda-mvp"), info.mvpUrl);
    }

    if (info.news.length > 0) {
      const lista = buscarElemento("lista");
      lista.replaceChildren(...info.news.slice(0, MAX_NOTICIAS).map((entrada, i) => noticia(entrada, i + 1)));
    }
  };

  const mostrarSinConexion = (): void => {
    const estado = buscarElemento("estado");
    estado.dataset.on = "";
    buscarElemento("estado-texto").textContent = "Sin conexión";
    fijarValor("jugadores", null);
    fijarValor("reloj", null);
    fijarValor("mvp", null);
    detenerReloj();
    buscarElemento("reloj-zona").textContent = "Hora";
    detenerEvento();
    buscarElemento("evento").hidden = true;
  };

  const leerSitio = async (): Promise<void> => {
    try {
      mostrarSitio(await invoke<SiteInfo>("site_info"));
    } catch (error) {
      console.warn("No se pudo leer el estado del sitio:", error);
      mostrarSinConexion();
    }
  };

  return { leerSitio, mostrarSitio, iniciarReloj, iniciarEvento };
}
