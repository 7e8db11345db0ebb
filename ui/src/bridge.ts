// The page's side of the shell's script bridge.
//
// The page posts {id, cmd, args} to the shell's "ipc" message handler; the
// shell answers each message by calling window.__taleno.resolve(id, ok, value)
// and delivers events with window.__taleno.event(name, payload). Every
// operation the page asks of the shell (commands of the launcher, window
// operations, dialogs, the browser opener, event registration) travels this
// one way; docs/bridge.md lists the command names.

type Respuesta = { resolver: (valor: unknown) => void; rechazar: (error: unknown) => void };
type Oyente = (payload: unknown) => void;

export interface PuenteTaleno {
  resolve(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

interface ManejadorIpc {
  postMessage(mensaje: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: ManejadorIpc } };
    __taleno?: PuenteTaleno;
  }
}

const pendientes = new Map<number, Respuesta>();
const oyentes = new Map<string, Set<Oyente>>();
let siguienteId = 1;

function puente(): PuenteTaleno {
  if (!window.__taleno) {
    window.__taleno = {
      resolve(id, ok, value) {
        const respuesta = pendientes.get(id);
        if (!respuesta) return;
        pendientes.delete(id);
        if (ok) respuesta.resolver(value);
        else respuesta.rechazar(value);
      },
      event(name, payload) {
        for (const oyente of [...(oyentes.get(name) ?? [])]) {
          try {
            oyente(payload);
          } catch (e) {
            console.error(`Error en el oyente de ${name}:`, e);
          }
        }
      },
    };
  }
  return window.__taleno;
}

// Invokes a command of the shell or of the launcher. The promise resolves
// with the answer, or rejects with the error text the shell gave.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  puente();
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) return Promise.reject(new Error("El puente con el launcher no está disponible"));
  const id = siguienteId++;
  return new Promise<T>((resolver, rechazar) => {
    pendientes.set(id, { resolver: resolver as (v: unknown) => void, rechazar });
    try {
      ipc.postMessage({ id, cmd, args });
    } catch (e) {
      pendientes.delete(id);
      rechazar(e);
    }
  });
}

// Registers `oyente` for the event `nombre`. The promise resolves once the
// shell has confirmed the registration, with a function that removes it.
// The page-side handler is in place before the shell is asked, so nothing
// emitted in between is lost.
export async function listen<T = unknown>(nombre: string, oyente: (payload: T) => void): Promise<() => void> {
  puente();
  let conjunto = oyentes.get(nombre);
  if (!conjunto) {
    conjunto = new Set();
    oyentes.set(nombre, conjunto);
  }
  const envoltura: Oyente = (payload) => oyente(payload as T);
  conjunto.add(envoltura);
  try {
    await invoke("plugin:event|listen", { event: nombre });
  } catch (e) {
    conjunto.delete(envoltura);
    throw e;
  }
  return () => {
    conjunto.delete(envoltura);
  };
}

export interface VentanaActual {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

// The window this page lives in.
export function ventanaActual(): VentanaActual {
  return {
    minimize: () => invoke<void>("plugin:window|minimize"),
    toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize"),
    close: () => invoke<void>("plugin:window|close"),
    startDragging: () => invoke<void>("plugin:window|start_dragging"),
  };
}

// The application's version ("0.6.1").
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export interface FiltroDialogo {
  name: string;
  extensions: string[];
}

export interface OpcionesDialogo {
  title?: string;
  multiple?: boolean;
  filters?: FiltroDialogo[];
}

// The file-open panel: the chosen path, or null when the player cancels.
export function abrirDialogo(opciones: OpcionesDialogo): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { ...opciones });
}

// Opens an address in the player's browser.
export function abrirUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

// Drag regions: a press of the main button on an element marked with
// data-region-arrastre starts moving the window; a double press toggles
// maximise. Presses on its children do not count (the page lets them pass
// through with pointer-events), so buttons inside a bar keep working.
export function activarRegionesDeArrastre(raiz: HTMLElement): void {
  raiz.addEventListener("mousedown", (e) => {
    const objetivo = e.target;
    if (e.button !== 0 || !(objetivo instanceof Element) || !objetivo.hasAttribute("data-region-arrastre")) return;
    e.preventDefault();
    const ventana = ventanaActual();
    const peticion = e.detail === 2 ? ventana.toggleMaximize() : ventana.startDragging();
    peticion.catch((error) => console.warn("No se pudo mover la ventana:", error));
  });
}
