// The notice of a newer launcher and its "Actualizar y reiniciar" button.

import { invoke } from "./bridge";
import { buscarElemento } from "./dom";
import type { UpdateInfo } from "./tipos";

export async function comprobarVersion(mostrarError: (error: unknown) => void): Promise<void> {
  let info: UpdateInfo | null;
  try {
    info = await invoke<UpdateInfo | null>("check_update");
  } catch (error) {
    console.warn("No se pudo comprobar si hay version nueva:", error);
    return;
  }
  if (!info) return;

  buscarElemento("aviso-texto").textContent = `Hay una versión nueva del launcher (${info.version}).`;
  buscarElemento("aviso-version").hidden = false;
  const boton = buscarElemento<HTMLButtonElement>("btn-actualizar");
  boton.addEventListener("click", () => {
    boton.disabled = true;
    boton.textContent = "Descargando...";
    // On success the launcher restarts and the page goes with it.
    invoke("install_update").catch((error) => {
      boton.disabled = false;
      boton.textContent = "Actualizar y reiniciar";
      mostrarError(error);
    });
  });
}
