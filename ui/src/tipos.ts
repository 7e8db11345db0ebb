// Payloads the launcher sends to the page.

export type PasoPreparando = "rosetta" | "wine" | "herramientas" | "prefijo" | "cliente" | "descomprimiendo";

// "patcher://status"
export type PatcherStatus =
  | { kind: "checking" }
  | { kind: "upToDate" }
  | { kind: "downloading"; done: number; total: number; received: number; expected: number; bytesPerSec: number }
  | { kind: "installing"; done: number; total: number }
  | { kind: "converting"; file: string; done: number; total: number }
  | { kind: "patchApplied"; file: string }
  | { kind: "preparing"; step: string; received: number; expected: number; bytesPerSec: number }
  | { kind: "failed"; message: string };

// "launcher://update"
export type UpdateProgress =
  | { kind: "downloading"; received: number; total: number; bytesPerSec: number }
  | { kind: "installing" };

// Answer of "check_update" when a newer launcher exists.
export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface NewsEntry {
  date: string;
  title: string;
  category: string | null;
  url: string | null;
  pinned: boolean;
}

export interface MvpSummary {
  alive: number;
  total: number;
}

export interface ActiveEvent {
  name: string;
  endsAt: string;
  now: string;
}

// Answer of "site_info".
export interface SiteInfo {
  online: boolean;
  players: number;
  serverTime: string;
  serverEpochMs: number | null;
  serverTimeZone: string | null;
  news: NewsEntry[];
  mvp: MvpSummary | null;
  event: ActiveEvent | null;
  mvpUrl: string | null;
}
