// Element look-ups and the placeholder-aware value writer.

// Every id look-up of the page goes through here: a page without the element
// is a broken build, and the script stops at that point.
export function buscarElemento<T extends HTMLElement = HTMLElement>(id: string): T {
  const elemento = document.getElementById(id);
  if (!elemento) throw new Error(`Falta #${id} en index.html`);
  return elemento as T;
}

// Writes a value, or the dim placeholder "—" when there is none.
export function fijarValor(id: string, valor: string | null): void {
  const elemento = buscarElemento(id);
  elemento.textContent = valor ?? "—";
  elemento.classList.toggle("vacio", valor === null);
}
