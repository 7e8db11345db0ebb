import { describe, expect, it } from "vitest";
import { formatearCuenta, formatearTamano, formatearVelocidad, unirCifras } from "../../src/formato";

describe("formatearTamano", () => {
  it.each([
    [0, "0 KB"],
    [511, "0 KB"],
    [512, "1 KB"],
    [524288, "512 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [5905580032, "5.50 GB"],
  ])("%i bytes read %s", (bytes, texto) => {
    expect(formatearTamano(bytes)).toBe(texto);
  });
});

describe("formatearVelocidad", () => {
  it.each([
    [0, ""],
    [0.5, ""],
    [1, "0 KB/s"],
    [512, "1 KB/s"],
    [1048575, "1024 KB/s"],
    [1048576, "1.0 MB/s"],
    [2147483648, "2048.0 MB/s"],
  ])("%d bytes per second read %j", (rate, texto) => {
    expect(formatearVelocidad(rate)).toBe(texto);
  });
});

describe("unirCifras", () => {
  it.each([
    [524288, 1048576, 0, "512 KB / 1.0 MB"],
    [524288, 1048576, 2621440, "512 KB / 1.0 MB · 2.5 MB/s"],
    [524288, 0, 0, "512 KB"],
    [524288, 0, 10240, "512 KB · 10 KB/s"],
    [0, 0, 0, "0 KB"],
  ])("received %i, expected %i, rate %i -> %j", (recibidos, esperados, rate, texto) => {
    expect(unirCifras(recibidos, esperados, rate)).toBe(texto);
  });
});

describe("formatearCuenta", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3661, "01:01:01"],
    [90061, "25:01:01"],
    [360000, "100:00:00"],
  ])("%i seconds read %s", (segundos, texto) => {
    expect(formatearCuenta(segundos)).toBe(texto);
  });
});
