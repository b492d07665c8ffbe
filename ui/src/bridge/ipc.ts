// The transport between the page and the native side: calls (`invoke`, for native commands
// and the shell's plug-in operations) and events (`listen`, `emit`). A rejected call rejects
// with the raw JSON value the native side gave (a text for most failures). The typed catalogue
// of commands and events is in commands.ts and events.ts, the shell's operations in shell.ts.

export interface NativeEvent<T> {
  event: string;
  payload: T;
}
export type UnlistenFn = () => void;

export function ipc(): QuelmoIpc {
  const bridge = globalThis.window?.__QUELMO_IPC__;
  if (!bridge) throw new Error('the native bridge is not available in this page');
  return bridge;
}

/**
 * Calls a native command (or a plug-in operation, "plugin:<name>|<op>"). Outside the app the
 * call rejects with an error object, as any failure of the transport does.
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  try {
    return ipc().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Starts listening to a native event; resolves once the shell delivers it to this page. */
export async function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const bridge = ipc();
  const id = bridge.on(event, handler as (event: NativeEvent<unknown>) => void);
  try {
    await invoke('plugin:event|listen', { event });
  } catch (error) {
    bridge.off(event, id);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    bridge.off(event, id);
    invoke('plugin:event|unlisten', { event }).catch(() => undefined);
  };
}

/** Sends an event to the listeners of every window. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the listeners of one window. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
