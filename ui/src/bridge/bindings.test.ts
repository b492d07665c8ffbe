import { afterEach, describe, expect, it } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import contract from '../testing/command-contract.json';
import { commands, events, unwrapResult } from './bindings';

afterEach(() => FakeNative.uninstall());

describe('the command bindings', () => {
  it('match the contract: name, argument keys in order, and result or plain form', async () => {
    const native = new FakeNative().install();
    const table = commands as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    expect(Object.keys(table).sort()).toEqual(contract.map((row) => row.binding).sort());
    for (const row of contract) {
      const values = row.args.map((key) => `value of ${key}`);
      native.answer(row.command, 'answer');
      await expect(table[row.binding](...values), row.binding).resolves.toEqual(
        row.form === 'result' ? { status: 'ok', data: 'answer' } : 'answer',
      );
      expect(native.calls.at(-1), row.binding).toMatchObject({
        cmd: row.command,
        args: Object.fromEntries(row.args.map((key, i) => [key, values[i]])),
      });
      native.refuse(row.command, 'DEVICE_NOT_CONNECTED');
      const refused = table[row.binding](...values);
      if (row.form === 'result')
        await expect(refused, row.binding).resolves.toEqual({ status: 'error', error: 'DEVICE_NOT_CONNECTED' });
      else await expect(refused, row.binding).rejects.toBe('DEVICE_NOT_CONNECTED');
    }
  });

  it('keep an error value unchanged, and reject for a script error instead of an "error" result', async () => {
    const native = new FakeNative()
      .refuse('game_input_virtual_gamepad_connect', { VigemInitError: 'Timeout' })
      .refuse('walking_pad_connect', 'DEVICE_NOT_FOUND')
      .refuse('ws_stop_server', new TypeError('bridge broke'))
      .install();
    await expect(commands.gameInputVirtualGamepadConnect()).resolves.toEqual({
      status: 'error',
      error: { VigemInitError: 'Timeout' },
    });
    await expect(unwrapResult(commands.walkingPadConnect())).rejects.toBe('DEVICE_NOT_FOUND');
    await expect(commands.wsStopServer()).rejects.toThrow(TypeError);
    native.answer('ws_get_server_port', 54126);
    await expect(unwrapResult(commands.ftmsSendStart())).rejects.toBe('Command ftms_send_start not found');
    expect(await commands.wsGetServerPort()).toBe(54126);
  });
});

describe('the event accessors', () => {
  it('listen to each native event by its wire name; once ends after the first delivery', async () => {
    const native = new FakeNative().install();
    const seen: unknown[] = [];
    await events.openVrStatusUpdatedEvent.listen((e) => seen.push(e.payload));
    await events.vrChatOscQueryAddressUpdatedEvent.once((e) => seen.push(e.payload));
    native.emit('open-vr-status-updated-event', 'Initializing');
    native.emit('vr-chat-osc-query-address-updated-event', '192.168.1.5:9001');
    native.emit('vr-chat-osc-query-address-updated-event', null);
    expect(seen).toEqual(['Initializing', '192.168.1.5:9001']);
    expect(native.listening('vr-chat-osc-query-address-updated-event')).toBe(0);
    expect(Object.keys(events)).toHaveLength(18);
  });
});
