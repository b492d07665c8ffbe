import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke, listen } from './ipc';
import { FakeNative } from '../testing/fake-native';

afterEach(() => FakeNative.uninstall());

describe('invoke', () => {
  it('passes a rejection on as the raw JSON value', async () => {
    new FakeNative().refuse('game_input_virtual_gamepad_connect', { VigemInitError: 'Timeout' }).install();
    await expect(invoke('game_input_virtual_gamepad_connect')).rejects.toEqual({ VigemInitError: 'Timeout' });
  });

  it('rejects with an error object outside the app', async () => {
    await expect(invoke('x')).rejects.toThrow('the native bridge is not available');
  });
});

describe('listen', () => {
  let native: FakeNative;
  beforeEach(() => {
    native = new FakeNative().install();
  });

  it('registers with the shell, delivers, and stops after unlisten', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<number>('web-socket-server-port-updated-event', (e) => seen.push(e.payload));
    native.emit('web-socket-server-port-updated-event', 54126);
    unlisten();
    unlisten();
    native.emit('web-socket-server-port-updated-event', 1);
    expect(seen).toEqual([54126]);
    expect(native.names()).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });

  it('removes the callback when the shell refuses the listener', async () => {
    native.refuse('plugin:event|listen', 'no');
    const seen: unknown[] = [];
    await expect(listen('x', (e) => seen.push(e))).rejects.toBe('no');
    native.emit('x', 1);
    expect(seen).toEqual([]);
  });
});
