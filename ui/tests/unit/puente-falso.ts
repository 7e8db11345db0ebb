// A stand-in for the shell on the other side of the page's message bridge,
// and a loader of the real index.html with a fresh copy of the page script.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { vi } from "vitest";

export interface Llamada {
  cmd: string;
  args: Record<string, unknown>;
}

type Respuesta = { ok: boolean; value: unknown };
type Manejador = (args: Record<string, unknown>) => Respuesta | Promise<Respuesta>;

export const ok = (value: unknown = null): Respuesta => ({ ok: true, value });
export const falla = (value: unknown): Respuesta => ({ ok: false, value });

export const URL_SITIO = "http://198.51.100.27";

export class PuenteFalso {
  readonly llamadas: Llamada[] = [];
  private readonly manejadores = new Map<string, Manejador>([
    ["site_url", () => ok(URL_SITIO)],
    ["plugin:event|listen", () => ok()],
    ["plugin:app|version", () => ok("0.6.1")],
    ["site_info", () => falla("sin sitio en esta prueba")],
    ["check_update", () => ok(null)],
  ]);

  // Every command answers null unless told otherwise.
  responder(cmd: string, manejador: Manejador): this {
    this.manejadores.set(cmd, manejador);
    return this;
  }

  instalar(): void {
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: (mensaje: unknown) => {
            const { id, cmd, args } = mensaje as { id: number; cmd: string; args: Record<string, unknown> };
            this.llamadas.push({ cmd, args });
            const manejador = this.manejadores.get(cmd) ?? (() => ok());
            // Answers arrive later, like the shell's evaluated script.
            void Promise.resolve()
              .then(() => manejador(args))
              .then((r) => window.__taleno!.resolve(id, r.ok, r.value));
          },
        },
      },
    };
  }

  comandos(): string[] {
    return this.llamadas.map((l) => l.cmd);
  }

  llamadasA(cmd: string): Llamada[] {
    return this.llamadas.filter((l) => l.cmd === cmd);
  }

  emitir(evento: string, payload: unknown): void {
    window.__taleno!.event(evento, payload);
  }
}

const RAIZ = resolve(import.meta.dirname, "../..");

// Puts the real page into the document, without running any script.
export function ponerPagina(): void {
  const html = readFileSync(resolve(RAIZ, "index.html"), "utf8").replaceAll("%VITE_CHAT_URL%", import.meta.env.VITE_CHAT_URL);
  const doc = new DOMParser().parseFromString(html, "text/html");
  document.replaceChild(document.importNode(doc.documentElement, true), document.documentElement);
}

// A fresh page load: the page, a new bridge, and the script run from the
// start (its module state is new each time).
export async function cargarPagina(puente = new PuenteFalso()): Promise<PuenteFalso> {
  ponerPagina();
  delete window.__taleno;
  puente.instalar();
  vi.resetModules();
  await import("../../src/main");
  return puente;
}

// Lets pending answers and their follow-ups run.
export async function asentar(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export const $ = (id: string): HTMLElement => {
  const el = document.getElementById(id);
  if (!el) throw new Error(`no hay #${id}`);
  return el;
};
