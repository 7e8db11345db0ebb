/// <reference types="vite/client" />

interface ImportMetaEnv {
  // Host of the game's web site ("talenoro.test"): account links, the MVP page, foreign links.
  readonly VITE_SITIO_HOST: string;
  // Invitation address of the server's community chat.
  readonly VITE_CHAT_URL: string;
}
