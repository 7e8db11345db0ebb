// Display formats of sizes, rates, progress figures and countdowns.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

// 1048575 -> "1024 KB", 1048576 -> "1.0 MB", 1073741824 -> "1.00 GB".
export function formatearTamano(bytes: number): string {
  if (bytes < MB) return `${Math.round(bytes / KB)} KB`;
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}

// Below one byte per second there is nothing to show.
export function formatearVelocidad(bytesPorSegundo: number): string {
  if (bytesPorSegundo < 1) return "";
  if (bytesPorSegundo < MB) return `${Math.round(bytesPorSegundo / KB)} KB/s`;
  return `${(bytesPorSegundo / MB).toFixed(1)} MB/s`;
}

// "512 KB / 1.0 MB · 2.5 MB/s": the expected size only when known, the rate
// only when there is one.
export function unirCifras(recibidos: number, esperados: number, bytesPorSegundo: number): string {
  const tamano = esperados > 0 ? `${formatearTamano(recibidos)} / ${formatearTamano(esperados)}` : formatearTamano(recibidos);
  return [tamano, formatearVelocidad(bytesPorSegundo)].filter((pieza) => pieza !== "").join(" · ");
}

const dosCifras = (n: number): string => String(n).padStart(2, "0");

// Whole seconds as hours:minutes:seconds; hours have no upper limit (90061 -> "25:01:01").
export function formatearCuenta(segundos: number): string {
  const horas = Math.floor(segundos / 3600);
  const minutos = Math.floor((segundos % 3600) / 60);
  return `${dosCifras(horas)}:${dosCifras(minutos)}:${dosCifras(segundos % 60)}`;
}
