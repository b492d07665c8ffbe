// A stand-in for what the shell injects into the page (`window.__QUELMO_IPC__`): it records
// every call, answers commands as a test scripts them, and delivers events to the callbacks
// the page registered.
import { vi } from 'vitest';

export interface Call {
  cmd: string;
  args: unknown;
}
type Callback = (event: { event: string; payload: unknown }) => void;
type Handler = (args: Record<string, unknown>, call: Call) => unknown;

export class FakeNative {
  readonly calls: Call[] = [];
  label = 'main';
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
      os: { type: 'linux', version: '12' },
      invoke: vi.fn(async (cmd: string, args?: unknown) => {
        const call = { cmd, args: args ?? {} };
        this.calls.push(call);
        const handler = this.handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        return handler((args ?? {}) as Record<string, unknown>, call);
      }),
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
