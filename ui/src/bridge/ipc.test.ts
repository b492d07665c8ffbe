import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { firstValueFrom } from 'rxjs';
import { currentWindow, event$, invoke, listen } from './ipc';

// A stand-in for what the shell injects: records requests, answers them as told, and
// delivers events to the registered callbacks.
function fakeShell(answer: (cmd: string, payload: unknown) => Promise<unknown> = async () => null) {
  const listeners = new Map<string, Map<number, (e: { event: string; payload: unknown }) => void>>();
  const calls: Array<{ cmd: string; payload: unknown }> = [];
  let next = 1;
  const bridge = {
    label: 'main',
    os: { type: 'linux', version: '12' },
    invoke: vi.fn((cmd: string, payload: unknown) => {
      calls.push({ cmd, payload });
      return answer(cmd, payload);
    }),
    on(event: string, cb: (e: { event: string; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(next, cb);
      return next++;
    },
    off(event: string, id: number) {
      listeners.get(event)?.delete(id);
    },
    deliver(event: string, payload: unknown) {
      for (const cb of listeners.get(event)?.values() ?? []) cb({ event, payload });
    },
    calls,
  };
  (globalThis as unknown as { window: unknown }).window = { __QUELMO_IPC__: bridge };
  return bridge;
}

afterEach(() => {
  delete (globalThis as unknown as { window?: unknown }).window;
});

describe('invoke', () => {
  it('passes a rejection on as the raw JSON value', async () => {
    fakeShell(async () => Promise.reject({ VigemInitError: 'Timeout' }));
    await expect(invoke('game_input_init')).rejects.toEqual({ VigemInitError: 'Timeout' });
  });

  it('fails plainly outside the app', async () => {
    expect(() => invoke('x')).toThrow('the native bridge is not available');
  });
});

describe('listen', () => {
  let shell: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    shell = fakeShell();
  });

  it('registers with the shell, delivers, and stops after unlisten', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<number>('web-socket-server-port-updated-event', (e) => seen.push(e.payload));
    shell.deliver('web-socket-server-port-updated-event', 54126);
    unlisten();
    unlisten();
    shell.deliver('web-socket-server-port-updated-event', 1);
    expect(seen).toEqual([54126]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('removes the callback when the shell refuses the listener', async () => {
    const refused = fakeShell(async (cmd) => (cmd === 'plugin:event|listen' ? Promise.reject('no') : null));
    const seen: unknown[] = [];
    await expect(listen('x', (e) => seen.push(e))).rejects.toBe('no');
    refused.deliver('x', 1);
    expect(seen).toEqual([]);
  });

  it('streams payloads and unlistens when the subscriber leaves', async () => {
    const first = firstValueFrom(event$<boolean>('ftms-device-connection-status-updated-event'));
    await vi.waitFor(() => expect(shell.calls.length).toBe(1));
    shell.deliver('ftms-device-connection-status-updated-event', false);
    expect(await first).toBe(false);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });
});

describe('close requests', () => {
  it.each([
    ['closes the window when the handler lets it', false, ['plugin:window|destroy']],
    ['keeps the window when the handler prevents it', true, []],
  ])('%s', async (_, prevent, expected) => {
    const shell = fakeShell();
    await currentWindow().onCloseRequested((request) => {
      if (prevent) request.preventDefault();
    });
    shell.deliver('quelmo://close-requested', null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const after = shell.calls.slice(1).map((c) => c.cmd);
    expect(after).toEqual(expected);
  });
});
