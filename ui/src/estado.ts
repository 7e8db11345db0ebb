// The footer: status line, progress bar and the busy state of the buttons.

import { unirCifras } from "./formato";
import type { PatcherStatus, UpdateProgress } from "./tipos";

export const textosPreparando: Record<string, string> = {
  rosetta: "Instalando Rosetta (macOS te pedirá tu contraseña)...",
  wine: "Descargando Wine, lo que permite jugar en Mac",
  herramientas: "Descargando los gráficos para Mac",
  prefijo: "Preparando Wine...",
  cliente: "Descargando el juego",
  descomprimiendo: "Descomprimiendo el juego...",
};

export interface ElementosEstado {
  mensaje: HTMLElement;
  cifras: HTMLElement;
  linea: HTMLElement;
  relleno: HTMLElement;
  jugar: HTMLButtonElement;
  // Every `secundario` button as found at start.
  secundarios: HTMLButtonElement[];
}

export interface PantallaEstado {
  mostrarEstado(estado: PatcherStatus): void;
  mostrarError(error: unknown): void;
  mostrarActualizacion(progreso: UpdateProgress): void;
  fijarOcupado(ocupado: boolean): void;
  fijarBarra(fraccion: number): void;
  barraIndeterminada(): void;
}

// "Salir" and "Registro" stay usable during a run.
const SIEMPRE_DISPONIBLES = new Set(["btn-salir", "btn-registro"]);

export function crearPantallaEstado(el: ElementosEstado): PantallaEstado {
  const fijarBarra = (fraccion: number): void => {
    el.relleno.classList.remove("indeterminado");
    const porcentaje = Number.isFinite(fraccion) ? Math.min(100, Math.max(0, fraccion * 100)) : 0;
    el.relleno.style.width = `${porcentaje}%`;
  };

  const barraIndeterminada = (): void => {
    el.relleno.classList.add("indeterminado");
    el.relleno.style.width = "";
  };

  const fijarOcupado = (ocupado: boolean): void => {
    for (const boton of el.secundarios) {
      if (!SIEMPRE_DISPONIBLES.has(boton.id)) boton.disabled = ocupado;
    }
  };

  const escribir = (mensaje: string, cifras: string): void => {
    el.mensaje.textContent = mensaje;
    el.cifras.textContent = cifras;
  };

  const ocupado = (): void => {
    fijarOcupado(true);
    el.jugar.disabled = true;
  };

  const libre = (): void => {
    fijarOcupado(false);
    el.jugar.disabled = false;
  };

  const mostrarEstado = (estado: PatcherStatus): void => {
    el.linea.classList.toggle("error", estado.kind === "failed");
    switch (estado.kind) {
      case "checking":
        escribir("Buscando actualizaciones...", "");
        barraIndeterminada();
        ocupado();
        break;
      case "downloading": {
        escribir(
          `Descargando actualizaciones (${estado.done + 1} de ${estado.total})`,
          unirCifras(estado.received, estado.expected, estado.bytesPerSec),
        );
        const parte = estado.expected > 0 ? estado.received / estado.expected : 0;
        fijarBarra(estado.total > 0 ? (estado.done + parte) / estado.total : 0);
        ocupado();
        break;
      }
      case "installing":
        escribir(`Instalando actualizaciones (${estado.done + 1} de ${estado.total})`, "");
        barraIndeterminada();
        ocupado();
        break;
      case "converting":
        escribir(
          `Preparando los archivos del juego (${estado.done + 1} de ${estado.total})`,
          `${estado.file} · esto puede tardar varios minutos, es solo la primera vez`,
        );
        barraIndeterminada();
        ocupado();
        break;
      case "patchApplied":
        el.mensaje.textContent = `Parche aplicado: ${estado.file}`;
        break;
      case "preparing": {
        const texto = Object.hasOwn(textosPreparando, estado.step) ? textosPreparando[estado.step] : "Preparando...";
        let cifras = "";
        if (estado.received > 0) cifras = unirCifras(estado.received, estado.expected, estado.bytesPerSec);
        else if (estado.step === "descomprimiendo") cifras = "esto tarda unos minutos";
        escribir(texto, cifras);
        if (estado.received > 0 && estado.expected > 0) fijarBarra(estado.received / estado.expected);
        else barraIndeterminada();
        ocupado();
        break;
      }
      case "upToDate":
        escribir("El cliente está al día.", "");
        fijarBarra(1);
        libre();
        break;
      case "failed":
        escribir(`No se pudo actualizar: ${estado.message}`, "");
        fijarBarra(0);
        libre();
        break;
      default:
        break;
    }
  };

  // Command errors arrive as the text of the error chain; anything thrown in
  // the page itself is an Error object.
  const mostrarError = (error: unknown): void => {
    mostrarEstado({ kind: "failed", message: error instanceof Error ? error.message : String(error) });
  };

  const mostrarActualizacion = (progreso: UpdateProgress): void => {
    el.linea.classList.remove("error");
    ocupado();
    if (progreso.kind === "installing") {
      escribir("Instalando la actualización del launcher...", "");
      barraIndeterminada();
      return;
    }
    escribir("Descargando la actualización del launcher", unirCifras(progreso.received, progreso.total, progreso.bytesPerSec));
    if (progreso.total > 0) fijarBarra(progreso.received / progreso.total);
    else barraIndeterminada();
  };

  return { mostrarEstado, mostrarError, mostrarActualizacion, fijarOcupado, fijarBarra, barraIndeterminada };
}
