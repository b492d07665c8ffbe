declare const __BUILD_ID__: string;
declare const __FLAVOUR__: string;

/** What the shell adds to every page of the app before the page's scripts run. */
interface QuelmoIpc {
  readonly label: string;
  readonly os: { readonly type: string; readonly version: string };
  /** The lowest level the native log keeps (2 Debug, 3 Info); records below it are not sent. */
  readonly logLevel?: number;
  invoke(cmd: string, payload?: unknown): Promise<unknown>;
  on(event: string, callback: (event: { event: string; payload: unknown }) => void): number;
  off(event: string, id: number): void;
}

interface Window {
  readonly __QUELMO_IPC__?: QuelmoIpc;
}
