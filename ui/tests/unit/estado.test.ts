// How the footer renders every status of a run, through the real page and bridge.
import { beforeEach, describe, expect, it } from "vitest";
import { $, cargarPagina, PuenteFalso } from "./puente-falso";

let puente: PuenteFalso;

beforeEach(async () => {
  puente = await cargarPagina();
});

const estado = (payload: unknown) => puente.emitir("patcher://status", payload);
const barra = () => ({ ancho: $("relleno").style.width, indeterminado: $("relleno").classList.contains("indeterminado") });
const boton = (id: string) => $(id) as HTMLButtonElement;
const ocupado = () => ["btn-reparar", "btn-configurar", "btn-manual"].map((id) => boton(id).disabled);

type Fila = {
  payload: Record<string, unknown>;
  mensaje: string;
  cifras: string;
  barra: { ancho: string; indeterminado: boolean };
  jugarDesactivado: boolean;
  ocupado: boolean;
};

const INDETERMINADO = { ancho: "", indeterminado: true };

const filas: Record<string, Fila> = {
  checking: {
    payload: { kind: "checking" },
    mensaje: "Buscando actualizaciones...",
    cifras: "",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  "downloading, half of the first of three": {
    payload: { kind: "downloading", done: 0, total: 3, received: 524288, expected: 1048576, bytesPerSec: 0 },
    mensaje: "Descargando actualizaciones (1 de 3)",
    cifras: "512 KB / 1.0 MB",
    barra: { ancho: `${(0.5 / 3) * 100}%`, indeterminado: false },
    jugarDesactivado: true,
    ocupado: true,
  },
  "downloading with a rate and no expected size": {
    payload: { kind: "downloading", done: 1, total: 2, received: 2048, expected: 0, bytesPerSec: 3145728 },
    mensaje: "Descargando actualizaciones (2 de 2)",
    cifras: "2 KB · 3.0 MB/s",
    barra: { ancho: "50%", indeterminado: false },
    jugarDesactivado: true,
    ocupado: true,
  },
  installing: {
    payload: { kind: "installing", done: 1, total: 3 },
    mensaje: "Instalando actualizaciones (2 de 3)",
    cifras: "",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  converting: {
    payload: { kind: "converting", file: "data.grf", done: 0, total: 2 },
    mensaje: "Preparando los archivos del juego (1 de 2)",
    cifras: "data.grf · esto puede tardar varios minutos, es solo la primera vez",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  "preparing, unpacking": {
    payload: { kind: "preparing", step: "descomprimiendo", received: 0, expected: 0, bytesPerSec: 0 },
    mensaje: "Descomprimiendo el juego...",
    cifras: "esto tarda unos minutos",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  "preparing, downloading Wine": {
    payload: { kind: "preparing", step: "wine", received: 1048576, expected: 4194304, bytesPerSec: 1048576 },
    mensaje: "Descargando Wine, lo que permite jugar en Mac",
    cifras: "1.0 MB / 4.0 MB · 1.0 MB/s",
    barra: { ancho: "25%", indeterminado: false },
    jugarDesactivado: true,
    ocupado: true,
  },
  "preparing, received but size unknown": {
    payload: { kind: "preparing", step: "cliente", received: 4096, expected: 0, bytesPerSec: 0 },
    mensaje: "Descargando el juego",
    cifras: "4 KB",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  "preparing, unknown step": {
    payload: { kind: "preparing", step: "otro", received: 0, expected: 0, bytesPerSec: 0 },
    mensaje: "Preparando...",
    cifras: "",
    barra: INDETERMINADO,
    jugarDesactivado: true,
    ocupado: true,
  },
  upToDate: {
    payload: { kind: "upToDate" },
    mensaje: "El cliente está al día.",
    cifras: "",
    barra: { ancho: "100%", indeterminado: false },
    jugarDesactivado: false,
    ocupado: false,
  },
  failed: {
    payload: { kind: "failed", message: 'No se pudo abrir el parche: "a\\b"\nfin' },
    mensaje: 'No se pudo actualizar: No se pudo abrir el parche: "a\\b"\nfin',
    cifras: "",
    barra: { ancho: "0%", indeterminado: false },
    jugarDesactivado: false,
    ocupado: false,
  },
};

describe("mostrarEstado", () => {
  it.each(Object.entries(filas))("%s", (_, fila) => {
    // Start from the opposite busy state so every change is visible.
    estado(fila.ocupado ? { kind: "upToDate" } : { kind: "checking" });
    estado(fila.payload);
    expect($("mensaje").textContent).toBe(fila.mensaje);
    expect($("cifras").textContent).toBe(fila.cifras);
    expect(barra()).toEqual(fila.barra);
    expect(boton("jugar").disabled).toBe(fila.jugarDesactivado);
    expect(ocupado()).toEqual([fila.ocupado, fila.ocupado, fila.ocupado]);
    expect($("linea").classList.contains("error")).toBe(fila.payload.kind === "failed");
  });

  it("names every preparation step", () => {
    const textos: Record<string, string> = {
      rosetta: "Instalando Rosetta (macOS te pedirá tu contraseña)...",
      wine: "Descargando Wine, lo que permite jugar en Mac",
      herramientas: "Descargando los gráficos para Mac",
      prefijo: "Preparando Wine...",
      cliente: "Descargando el juego",
      descomprimiendo: "Descomprimiendo el juego...",
    };
    for (const [step, texto] of [...Object.entries(textos), ["toString", "Preparando..."]]) {
      estado({ kind: "preparing", step, received: 0, expected: 0, bytesPerSec: 0 });
      expect($("mensaje").textContent).toBe(texto);
      expect($("cifras").textContent).toBe(step === "descomprimiendo" ? "esto tarda unos minutos" : "");
    }
  });

  it("patchApplied changes only the message", () => {
    estado({ kind: "downloading", done: 0, total: 4, received: 1024, expected: 2048, bytesPerSec: 2048 });
    estado({ kind: "patchApplied", file: "2026-01-01_data.thor" });
    expect($("mensaje").textContent).toBe("Parche aplicado: 2026-01-01_data.thor");
    expect($("cifras").textContent).toBe("1 KB / 2 KB · 2 KB/s");
    expect(barra()).toEqual({ ancho: "12.5%", indeterminado: false });
    expect(boton("jugar").disabled).toBe(true);
    expect(ocupado()).toEqual([true, true, true]);
  });

  it("a kind it does not know only clears the error mark", () => {
    estado({ kind: "failed", message: "x" });
    estado({ kind: "nuevo" });
    expect($("linea").classList.contains("error")).toBe(false);
    expect($("mensaje").textContent).toBe("No se pudo actualizar: x");
    expect(boton("jugar").disabled).toBe(false);
  });

  it("Salir and Registro are never made busy", () => {
    estado({ kind: "checking" });
    expect(boton("btn-salir").disabled).toBe(false);
    expect(boton("btn-registro").disabled).toBe(false);
  });
});

describe("launcher://update", () => {
  const actualizacion = (payload: unknown) => puente.emitir("launcher://update", payload);

  it("downloading shows the figures and the fraction, and makes the page busy", () => {
    estado({ kind: "failed", message: "antes" });
    actualizacion({ kind: "downloading", received: 1048576, total: 4194304, bytesPerSec: 524288 });
    expect($("linea").classList.contains("error")).toBe(false);
    expect($("mensaje").textContent).toBe("Descargando la actualización del launcher");
    expect($("cifras").textContent).toBe("1.0 MB / 4.0 MB · 512 KB/s");
    expect(barra()).toEqual({ ancho: "25%", indeterminado: false });
    expect(boton("jugar").disabled).toBe(true);
    expect(ocupado()).toEqual([true, true, true]);
  });

  it("downloading without a total is indeterminate; installing has no figures", () => {
    actualizacion({ kind: "downloading", received: 2048, total: 0, bytesPerSec: 0 });
    expect($("cifras").textContent).toBe("2 KB");
    expect(barra()).toEqual(INDETERMINADO);
    actualizacion({ kind: "installing" });
    expect($("mensaje").textContent).toBe("Instalando la actualización del launcher...");
    expect($("cifras").textContent).toBe("");
    expect(barra()).toEqual(INDETERMINADO);
  });
});
