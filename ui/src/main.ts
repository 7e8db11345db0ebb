// The launcher's page: starts a patch run at every load, shows its progress
// and the site's state, and turns the buttons into launcher commands.

import { activarRegionesDeArrastre, abrirDialogo, getVersion, invoke, listen, ventanaActual } from "./bridge";
import { buscarElemento } from "./dom";
import { crearEnlaces } from "./enlaces";
import { crearPantallaEstado } from "./estado";
import { prepararMusica } from "./musica";
import { crearSitio } from "./sitio";
import type { PatcherStatus, UpdateProgress } from "./tipos";
import { comprobarVersion } from "./version";

// 1. Element references; a missing one stops the script here.
const pantalla = crearPantallaEstado({
  mensaje: buscarElemento("mensaje"),
  cifras: buscarElemento("cifras"),
  linea: buscarElemento("linea"),
  relleno: buscarElemento("relleno"),
  jugar: buscarElemento<HTMLButtonElement>("jugar"),
  secundarios: Array.from(document.querySelectorAll<HTMLButtonElement>(".secundario")),
});
const { mostrarError } = pantalla;

// 2. The site's address, shared by every link; nothing waits for it here.
const urlSitio: Promise<string> = invoke<string>("site_url").catch((error) => {
  console.warn("No se pudo resolver la URL del sitio:", error);
  return "";
});
const enlaces = crearEnlaces(urlSitio);
const sitio = crearSitio(enlaces);

// 3. The page's own title bar.
const ventana = ventanaActual();
const operarVentana = (operacion: () => Promise<void>) => () => {
  operacion().catch((error) => console.warn("No se pudo operar la ventana:", error));
};
buscarElemento("win-min").addEventListener("click", operarVentana(ventana.minimize));
buscarElemento("win-max").addEventListener("click", operarVentana(ventana.toggleMaximize));
buscarElemento("win-close").addEventListener("click", operarVentana(ventana.close));
activarRegionesDeArrastre(buscarElemento("titlebar"));

// 4. The launcher's version.
const version = buscarElemento("version");
getVersion()
  .then((v) => {
    version.textContent = `v${v}`;
  })
  .catch(() => {
    if (version.parentElement) version.parentElement.hidden = true;
  });

// 5. Action buttons.
const alPulsar = (id: string, accion: () => void): void => {
  buscarElemento(id).addEventListener("click", accion);
};
alPulsar("btn-reparar", () => {
  buscarElemento("mensaje").textContent = "Reparando: se volverán a aplicar todos los parches...";
  invoke("repair").catch(mostrarError);
});
alPulsar("btn-configurar", () => invoke("setup").catch(mostrarError));
alPulsar("btn-manual", () => {
  abrirDialogo({
    title: "Elige el parche que quieres aplicar",
    multiple: false,
    filters: [{ name: "Parche de Taleno", extensions: ["thor"] }],
  })
    .then((ruta) => (ruta ? invoke("manual_patch", { path: ruta }) : undefined))
    .catch(mostrarError);
});
const registro = buscarElemento("btn-registro");
registro.hidden = !navigator.userAgent.includes("Mac");
registro.addEventListener("click", () => invoke("abrir_registro").catch(mostrarError));
alPulsar("btn-salir", () => void invoke("quit"));
alPulsar("jugar", () => invoke("play").catch(mostrarError));

// 6. Listeners first, so that no status of the run is missed.
let escuchando = false;
try {
  await listen<PatcherStatus>("patcher://status", pantalla.mostrarEstado);
  await listen<UpdateProgress>("launcher://update", pantalla.mostrarActualizacion);
  escuchando = true;
} catch (error) {
  mostrarError(error);
}

if (escuchando) {
  // 7. Background look-ups, none waited for.
  void sitio.leerSitio();
  enlaces.prepararEnlaces(buscarElemento("celda-mvp"), buscarElemento("enlaces"));
  void comprobarVersion(mostrarError);
  prepararMusica(buscarElemento("btn-sonido"));

  // 8. Every load of the page starts a patch run.
  invoke("start_update").catch(mostrarError);
}
