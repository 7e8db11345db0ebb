// Optional theme music: the button appears only when the page can play
// ./art/tema.mp3, which exists only when it was built into the front end.

export const CLAVE_MUSICA = "taleno.musica";

function leerEleccion(): string {
  try {
    return localStorage.getItem(CLAVE_MUSICA) ?? "off";
  } catch {
    return "off";
  }
}

function guardarEleccion(valor: "on" | "off"): void {
  try {
    localStorage.setItem(CLAVE_MUSICA, valor);
  } catch {
    // The choice is only a convenience.
  }
}

export function prepararMusica(boton: HTMLElement): void {
  const audio = new Audio("./art/tema.mp3");
  audio.loop = true;
  audio.volume = 0.35;

  const reproducir = (): void => {
    Promise.resolve()
      .then(() => audio.play())
      .then(() => {
        boton.setAttribute("aria-pressed", "true");
        guardarEleccion("on");
      })
      .catch((error) => {
        console.warn("No se pudo reproducir la musica:", error);
        boton.hidden = true;
      });
  };

  const pausar = (): void => {
    audio.pause();
    boton.setAttribute("aria-pressed", "false");
    guardarEleccion("off");
  };

  audio.addEventListener(
    "canplaythrough",
    () => {
      boton.hidden = false;
      if (leerEleccion() === "on") reproducir();
      boton.addEventListener("click", () => (audio.paused ? reproducir() : pausar()));
    },
    { once: true },
  );
  audio.addEventListener("error", () => {
    boton.hidden = true;
  });
}
