// The start sequence and the buttons, through the real page and bridge.
import { afterEach, describe, expect, it, vi } from "vitest";
import { $, asentar, cargarPagina, falla, ok, ponerPagina, PuenteFalso } from "./puente-falso";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("start", () => {
  it("registers both listeners, one after the other, before start_update", async () => {
    const esperas: Array<() => void> = [];
    const puente = new PuenteFalso().responder(
      "plugin:event|listen",
      () => new Promise((r) => esperas.push(() => r(ok()))),
    );
    const carga = cargarPagina(puente);
    await vi.waitFor(() => expect(puente.llamadasA("plugin:event|listen")).toHaveLength(1));
    await asentar();
    expect(puente.llamadasA("plugin:event|listen").map((l) => l.args)).toEqual([{ event: "patcher://status" }]);
    esperas.shift()!();
    await asentar();
    expect(puente.llamadasA("plugin:event|listen").map((l) => l.args.event)).toEqual([
      "patcher://status",
      "launcher://update",
    ]);
    expect(puente.comandos()).not.toContain("start_update");
    esperas.shift()!();
    await carga;
    await asentar();

    const orden = puente.comandos();
    expect(orden[0]).toBe("site_url");
    expect(orden.at(-1)).toBe("start_update");
    expect(orden.filter((c) => c === "start_update")).toHaveLength(1);
    for (const cmd of ["site_info", "check_update", "plugin:app|version"]) {
      expect(orden.filter((c) => c === cmd)).toHaveLength(1);
    }
    expect(orden.indexOf("site_info")).toBeGreaterThan(orden.lastIndexOf("plugin:event|listen"));
  });

  it("stops at the first missing element", async () => {
    ponerPagina();
    $("cifras").remove();
    new PuenteFalso().instalar();
    vi.resetModules();
    const error = await import("../../src/main").then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("Falta #cifras en index.html");
  });

  it("a refused start_update shows the back end's text as a failure and leaves the page idle", async () => {
    await cargarPagina(new PuenteFalso().responder("start_update", () => falla("Ya hay una actualizacion en marcha.")));
    await asentar();
    expect($("mensaje").textContent).toBe("No se pudo actualizar: Ya hay una actualizacion en marcha.");
    expect($("linea").classList.contains("error")).toBe(true);
    expect(($("jugar") as HTMLButtonElement).disabled).toBe(false);
    expect(($("btn-reparar") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a failed listener registration is shown and no run is started", async () => {
    const puente = await cargarPagina(new PuenteFalso().responder("plugin:event|listen", () => falla("sin eventos")));
    await asentar();
    expect($("mensaje").textContent).toBe("No se pudo actualizar: sin eventos");
    expect(puente.comandos()).not.toContain("start_update");
  });

  it("writes the version, or hides its block when the shell cannot tell it", async () => {
    await cargarPagina();
    await asentar();
    expect($("version").textContent).toBe("v0.6.1");
    expect($("version").parentElement!.hidden).toBe(false);

    await cargarPagina(new PuenteFalso().responder("plugin:app|version", () => falla("no")));
    await asentar();
    expect($("version").textContent).toBe("");
    expect($("version").parentElement!.hidden).toBe(true);
  });

  it("shows Registro only on a Mac", async () => {
    await cargarPagina();
    expect($("btn-registro").hidden).toBe(true);
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15");
    await cargarPagina();
    expect($("btn-registro").hidden).toBe(false);
  });

  it("a site_url failure is a warning and leaves links without a site", async () => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    await cargarPagina(new PuenteFalso().responder("site_url", () => falla("sin config")));
    await asentar();
    expect(aviso).toHaveBeenCalledWith("No se pudo resolver la URL del sitio:", "sin config");
    expect($("celda-mvp").classList.contains("enlace")).toBe(false);
  });
});

describe("buttons", () => {
  const pulsar = async (id: string) => {
    $(id).click();
    await asentar();
  };

  it.each([
    ["btn-configurar", "setup"],
    ["btn-registro", "abrir_registro"],
    ["btn-salir", "quit"],
    ["jugar", "play"],
    ["win-min", "plugin:window|minimize"],
    ["win-max", "plugin:window|toggle_maximize"],
    ["win-close", "plugin:window|close"],
  ])("%s invokes %s", async (id, cmd) => {
    const puente = await cargarPagina();
    ($(id) as HTMLButtonElement).disabled = false;
    await pulsar(id);
    expect(puente.llamadasA(cmd)).toEqual([{ cmd, args: {} }]);
  });

  it("a command error of a button is shown as a failed status", async () => {
    await cargarPagina(new PuenteFalso().responder("setup", () => falla("No se encontro el programa")));
    await pulsar("btn-configurar");
    expect($("mensaje").textContent).toBe("No se pudo actualizar: No se encontro el programa");
    expect($("linea").classList.contains("error")).toBe(true);
  });

  it("Reparar says so at once, then invokes repair", async () => {
    const puente = await cargarPagina(new PuenteFalso().responder("repair", () => new Promise(() => {})));
    await pulsar("btn-reparar");
    expect($("mensaje").textContent).toBe("Reparando: se volverán a aplicar todos los parches...");
    expect(puente.llamadasA("repair")).toHaveLength(1);
  });

  it("Parche manual asks for one .thor file and applies the chosen one", async () => {
    const puente = await cargarPagina(new PuenteFalso().responder("plugin:dialog|open", () => ok("/tmp/parche.thor")));
    await pulsar("btn-manual");
    expect(puente.llamadasA("plugin:dialog|open")[0].args).toEqual({
      title: "Elige el parche que quieres aplicar",
      multiple: false,
      filters: [{ name: "Parche de Taleno", extensions: ["thor"] }],
    });
    expect(puente.llamadasA("manual_patch")).toEqual([{ cmd: "manual_patch", args: { path: "/tmp/parche.thor" } }]);
  });

  it("cancelling the dialog invokes nothing and changes nothing", async () => {
    const puente = await cargarPagina(new PuenteFalso().responder("plugin:dialog|open", () => ok(null)));
    await asentar();
    const antes = document.body.innerHTML;
    const cuantas = puente.llamadas.length;
    await pulsar("btn-manual");
    expect(puente.llamadas.slice(cuantas).map((l) => l.cmd)).toEqual(["plugin:dialog|open"]);
    expect(document.body.innerHTML).toBe(antes);
  });

  it.each([
    ["the dialog", "plugin:dialog|open"],
    ["manual_patch", "manual_patch"],
  ])("an error of %s is shown as a failed status", async (_, cmd) => {
    const puente = new PuenteFalso().responder("plugin:dialog|open", () => ok("/tmp/p.thor")).responder(cmd, () => falla("roto"));
    await cargarPagina(puente);
    await pulsar("btn-manual");
    expect($("mensaje").textContent).toBe("No se pudo actualizar: roto");
  });

  it("a press on the title bar drags the window; a double press toggles maximise", async () => {
    const puente = await cargarPagina();
    const titulo = document.querySelector(".titulo-ventana")!;
    titulo.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    titulo.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 2 }));
    $("win-min").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1 }));
    await asentar();
    expect(puente.comandos().filter((c) => c.startsWith("plugin:window|"))).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
    ]);
  });
});

describe("update notice", () => {
  it("shows the new version; its button installs and comes back when that fails", async () => {
    let fallar!: () => void;
    const puente = new PuenteFalso()
      .responder("check_update", () => ok({ version: "0.7.0", notes: null }))
      .responder("install_update", () => new Promise((r) => (fallar = () => r(falla("firma invalida")))));
    await cargarPagina(puente);
    await asentar();
    expect($("aviso-version").hidden).toBe(false);
    expect($("aviso-texto").textContent).toBe("Hay una versión nueva del launcher (0.7.0).");

    const boton = $("btn-actualizar") as HTMLButtonElement;
    boton.click();
    await asentar();
    expect(boton.disabled).toBe(true);
    expect(boton.textContent).toBe("Descargando...");
    expect(puente.llamadasA("install_update")).toHaveLength(1);

    fallar();
    await asentar();
    expect(boton.disabled).toBe(false);
    expect(boton.textContent).toBe("Actualizar y reiniciar");
    expect($("mensaje").textContent).toBe("No se pudo actualizar: firma invalida");
  });

  it.each([
    ["null", ok(null), false],
    ["an error", falla("sin red"), true],
  ])("with %s the notice stays hidden", async (_, respuesta, avisa) => {
    const aviso = vi.spyOn(console, "warn").mockImplementation(() => {});
    await cargarPagina(new PuenteFalso().responder("check_update", () => respuesta));
    await asentar();
    expect($("aviso-version").hidden).toBe(true);
    expect(aviso.mock.calls.some((c) => c[0] === "No se pudo comprobar si hay version nueva:")).toBe(avisa);
  });
});
