// The desktop shell's own operations: application facts, paths, the opener, logging and
// windows. Each call is checked against the calling window's grants by the shell.
import { type UnlistenFn, invoke, ipc, listen } from './ipc';

export const app = {
  /** The application's version text ("0.2.6"). */
  version: () => invoke<string>('plugin:app|version'),
  name: () => invoke<string>('plugin:app|name'),
};

export const paths = {
  appDataDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' }),
  appLogDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'AppLog' }),
  /** Joins path parts with the system's separator. */
  join: (...parts: string[]) => invoke<string>('plugin:path|join', { paths: parts }),
};

export const os = {
  type: () => ipc().os.type,
  version: () => ipc().os.version,
};

/** Opens a web, mail or telephone address with the system's default program. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}

export const processControl = {
  exit: (code = 0) => invoke<void>('plugin:process|exit', { code }),
  relaunch: () => invoke<void>('plugin:process|restart'),
};

/** Log levels of the shell's log operation: Trace 1 to Error 5. */
export function logRecord(level: 1 | 2 | 3 | 4 | 5, message: string, location?: string): Promise<void> {
  return invoke('plugin:log|log', { level, message, location: location ?? '' });
}

export interface CloseRequest {
  preventDefault(): void;
}

export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  /** Placed in the middle of the screen. */
  center?: boolean;
  /** The label of the owning window: the new one stays above it and closes with it. */
  parent?: string;
  theme?: 'dark' | 'light';
  decorations?: boolean;
  transparent?: boolean;
  resizable?: boolean;
  maximizable?: boolean;
  visible?: boolean;
  focus?: boolean;
}

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T = void>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${op}`, { label: this.label, ...args });
  }

  show() {
    return this.call('show');
  }
  /** After a close request the page kept the window open: the way out that the request began ends. */
  closeKeptOpen() {
    return this.call('close_kept_open');
  }
  setFocus() {
    return this.call('set_focus');
  }
  minimize() {
    return this.call('minimize');
  }
  /** Asks the window to close; its close-requested handler may keep it open. */
  close() {
    return this.call('close');
  }
  /** Closes the window without asking. */
  destroy() {
    return this.call('destroy');
  }
  startDragging() {
    return this.call('start_dragging');
  }
  toggleMaximize() {
    return this.call('toggle_maximize');
  }
  setEffects(effects: unknown) {
    return this.call('set_effects', { effects });
  }
  isVisible() {
    return this.call<boolean>('is_visible');
  }
  isFocused() {
    return this.call<boolean>('is_focused');
  }
  isMinimized() {
    return this.call<boolean>('is_minimized');
  }
  isMaximized() {
    return this.call<boolean>('is_maximized');
  }
  title() {
    return this.call<string>('title');
  }

  /**
   * Runs `handler` when this window is asked to close (only the calling window's own requests
   * reach it). The window closes after the handler unless it called preventDefault.
   */
  onCloseRequested(handler: (request: CloseRequest) => void | Promise<void>): Promise<UnlistenFn> {
    // The event's callback has no caller to pass a failure to: it ends here, in the console,
    // and a handler that failed does not keep the window open.
    return listen<null>('quelmo://close-requested', () => void this.handleCloseRequest(handler));
  }

  private async handleCloseRequest(handler: (request: CloseRequest) => void | Promise<void>): Promise<void> {
    let prevented = false;
    try {
      await handler({ preventDefault: () => (prevented = true) });
    } catch (error) {
      console.error('the close request handler failed:', error);
      prevented = false;
    }
    if (prevented) return;
    try {
      await this.destroy();
    } catch (error) {
      console.error('could not destroy the window:', error);
    }
  }
}

/** The labels of every open window of the app. */
export function allWindowLabels(): Promise<string[]> {
  return invoke<string[]>('plugin:window|get_all_windows');
}

/** The window this page runs in. */
export function currentWindow(): AppWindow {
  return new AppWindow(ipc().label);
}

/** Opens a new window with its own copy of the UI at `options.url` (a path of the app). */
export async function createWindow(label: string, options: WindowOptions = {}): Promise<AppWindow> {
  await invoke('plugin:webview|create_webview_window', { options: { label, ...options } });
  return new AppWindow(label);
}

/** Opens or closes the developer tools of this page. */
export function toggleDevtools(): Promise<void> {
  return invoke('plugin:webview|internal_toggle_devtools');
}
