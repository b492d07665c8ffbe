// A stand-in for what the shell injects into the page (`window.__QUELMO_IPC__`): it records
// every call, answers commands as a test scripts them, delivers events to the callbacks the
// page registered, keeps the page's log records, holds an in-memory application data folder
// behind the file plug-in, and raises close requests.
import { FakeFiles } from './fake-files';

export interface Call {
  cmd: string;
  args: unknown;
  /** Date.now() when the call was made (fake timers make it exact). */
  at: number;
}
type Callback = (event: { event: string; payload: unknown }) => void;
type Handler = (args: Record<string, unknown>, call: Call) => unknown;

export interface LogRecord {
  level: number;
  message: string;
  location: string;
}

export class FakeNative {
  readonly calls: Call[] = [];
  readonly logs: LogRecord[] = [];
  readonly fs = new FakeFiles();
  label = 'main';
  /** The native log's lowest level, as the shell tells the page; undefined: not told. */
  logLevel: number | undefined = undefined;
  /** Set when the page destroyed its window. */
  destroyed = false;
  /** How often the page told that it kept its window open after a close request. */
  closesKeptOpen = 0;
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Map<number, Callback>>();
  private nextId = 1;

  constructor() {
    this.on('plugin:event|listen', () => null);
    this.on('plugin:event|unlisten', () => null);
    this.on('plugin:event|emit', (args) => {
      this.emit(args.event as string, args.payload);
      return null;
    });
    this.on('plugin:log|log', (args) => {
      this.logs.push({
        level: args.level as number,
        message: args.message as string,
        location: args.location as string,
      });
      return null;
    });
    this.answer('plugin:app|version', '0.2.6');
    this.on('plugin:window|destroy', () => {
      this.destroyed = true;
      return null;
    });
    this.on('plugin:window|close_kept_open', () => {
      this.closesKeptOpen++;
      return null;
    });
    // As the shell does: a page that hooked its close request decides, else the window goes.
    this.on('plugin:window|close', () => {
      if (this.listening('quelmo://close-requested') > 0) this.requestClose();
      else this.destroyed = true;
      return null;
    });
    this.fs.register(this);
  }

  /** Asks the page's window to close, as its close button does. */
  requestClose(): void {
    this.emit('quelmo://close-requested', null);
  }

  /** The messages the page logged, at one level (2 Debug to 5 Error) or all. */
  logged(level?: number): string[] {
    return this.logs.filter((r) => level === undefined || r.level === level).map((r) => r.message);
  }

  /** Answers `cmd` with what `handler` returns (a throw or a rejected promise rejects). */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers `cmd` with a fixed value. */
  answer(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  /** Refuses `cmd` with a fixed value, as the native side rejects. */
  refuse(cmd: string, value: unknown): this {
    return this.on(cmd, () => Promise.reject(value));
  }

  /** Delivers an event to every callback the page registered for its name. */
  emit(event: string, payload: unknown): void {
    for (const callback of [...(this.listeners.get(event)?.values() ?? [])]) callback({ event, payload });
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** Puts this fake in the page's global scope; `uninstall` (or the next install) removes it. */
  install(): this {
    const bridge: QuelmoIpc = {
      get label() {
        return fake.label;
      },
      get logLevel() {
        return fake.logLevel;
      },
      os: { type: 'linux', version: '12' },
      // A plain function, not a mock: the mock registry keeps every mock for the whole test
      // file, and with it every fake a fuzzer installs.
      invoke: async (cmd: string, args?: unknown) => {
        const call = { cmd, args: args ?? {}, at: Date.now() };
        this.calls.push(call);
        const handler = this.handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        return handler((args ?? {}) as Record<string, unknown>, call);
      },
      on: (event, callback) => {
        if (!this.listeners.has(event)) this.listeners.set(event, new Map());
        this.listeners.get(event)!.set(this.nextId, callback as Callback);
        return this.nextId++;
      },
      off: (event, id) => {
        this.listeners.get(event)?.delete(id);
      },
    };
    const fake = this;
    const scope = globalThis as unknown as { window?: { __QUELMO_IPC__?: QuelmoIpc } };
    if (scope.window) (scope.window as { __QUELMO_IPC__?: QuelmoIpc }).__QUELMO_IPC__ = bridge;
    else scope.window = { __QUELMO_IPC__: bridge };
    return this;
  }

  static uninstall(): void {
    const scope = globalThis as unknown as { window?: { __QUELMO_IPC__?: QuelmoIpc } };
    if (scope.window) delete scope.window.__QUELMO_IPC__;
  }
}
