// What the settings window handler needs of the shell: this window's label, the events between
// windows, and the windows themselves. `shellWindowPort` is the shell's; tests put two handlers
// on an in-memory bus instead.
import { emitTo, ipc, listen, type UnlistenFn } from '../bridge/ipc';
import { AppWindow, type WindowOptions, allWindowLabels, createWindow, currentWindow, os } from '../bridge/shell';

export interface WindowPort {
  /** The label of the window this page runs in. */
  readonly label: string;
  readonly osType: string;
  readonly osVersion: string;
  /** Sends an event to the page of the window `target`. */
  emitTo(target: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  windowLabels(): Promise<string[]>;
  /** Resolves once the shell has created the window (shown or not, as the options say). */
  createWindow(label: string, options: WindowOptions): Promise<void>;
  setEffects(label: string, effects: string[]): Promise<void>;
  show(label: string): Promise<void>;
  focus(label: string): Promise<void>;
  /** Runs `handler` when this window is asked to close; the window closes after it. */
  onOwnCloseRequested(handler: () => void): Promise<UnlistenFn>;
}

export function shellWindowPort(): WindowPort {
  return {
    get label() {
      return ipc().label;
    },
    get osType() {
      return os.type();
    },
    get osVersion() {
      return os.version();
    },
    emitTo,
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    windowLabels: allWindowLabels,
    createWindow: async (label, options) => void (await createWindow(label, options)),
    setEffects: (label, effects) => new AppWindow(label).setEffects(effects),
    show: (label) => new AppWindow(label).show(),
    focus: (label) => new AppWindow(label).setFocus(),
    onOwnCloseRequested: (handler) => currentWindow().onCloseRequested(handler),
  };
}
