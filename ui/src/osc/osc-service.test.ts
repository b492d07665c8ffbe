import { firstValueFrom } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { OscService } from './osc-service';

let native: FakeNative;
let osc: OscService;
let handedOver: unknown[];

beforeEach(() => {
  vi.useFakeTimers();
  native = new FakeNative().install();
  native
    .answer('start_osc_server', '0.0.0.0:40123')
    .answer('set_osc_receive_address_whitelist', null)
    .answer('get_vrchat_osc_address', '127.0.0.1:9000')
    .answer('get_vrchat_oscquery_address', '127.0.0.1:9001')
    .answer('osc_send_command', true)
    .answer('get_vrchat_osc_available', true)
    .on('set_vrchat_avatar_parameters', (args) => {
      handedOver.push(args);
      return true;
    });
  handedOver = [];
  osc = new OscService();
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

describe('start', () => {
  it('starts the server as "Quelmo", publishes it on 127.0.0.1, and sends the whitelist', async () => {
    await osc.init();
    expect(native.callsOf('start_osc_server')).toEqual([{ serviceName: 'Quelmo' }]);
    expect(await firstValueFrom(osc.oscServerAddress$)).toBe('127.0.0.1:40123');
    osc.addAddressesToWhitelist(['/a', '/b']);
    osc.addAddressesToWhitelist(['/b']);
    expect(native.callsOf('set_osc_receive_address_whitelist')).toEqual([
      { whitelist: [] },
      { whitelist: ['/a', '/b'] },
      { whitelist: ['/a', '/b'] },
    ]);
  });

  it('logs a server that did not start, and a failed step', async () => {
    native.answer('start_osc_server', null);
    await osc.init();
    expect(native.logged(5)).toEqual(["[OSC] Couldn't start OSC server"]);
    native.refuse('get_vrchat_osc_address', 'boom');
    await new OscService().init();
    expect(native.logged(5)).toContain('Failed to initialize OSC service: boom');
  });

  it('publishes received messages typed, and drops one with a value it cannot type', async () => {
    await osc.init();
    const seen: unknown[] = [];
    osc.messages$.subscribe((m) => seen.push(m));
    native.emit('osc-message-received-event', {
      address: '/x',
      values: [
        { kind: 'int', value: '-3' },
        { kind: 'float', value: '0.5' },
        { kind: 'string', value: 'hi' },
        { kind: 'boolean', value: 'true' },
      ],
    });
    native.emit('osc-message-received-event', {
      address: '/y',
      values: [
        { kind: 'int', value: '1' },
        { kind: 'unsupported', value: null },
      ],
    });
    expect(seen).toEqual([
      {
        address: '/x',
        values: [
          { kind: 'int', value: -3 },
          { kind: 'float', value: 0.5 },
          { kind: 'string', value: 'hi' },
          { kind: 'boolean', value: true },
        ],
      },
    ]);
  });
});

describe('availability', () => {
  it('is the native answer: read at start, then each change it reports; false before', async () => {
    native.answer('get_vrchat_osc_available', false);
    const results: boolean[] = [];
    osc.vrcOscAvailable$.subscribe((r) => results.push(r));
    await osc.init();
    native.emit('vr-chat-osc-available-updated-event', true);
    native.emit('vr-chat-osc-available-updated-event', false);
    expect(results).toEqual([false, false, true, false]);
    expect(await firstValueFrom(osc.vrcOscAvailable$)).toBe(false);
    // Nothing is asked again while nothing is reported.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('get_vrchat_osc_available')).toHaveLength(1);
  });
});

describe('sending', () => {
  it('sends only while VRChat answers, to its OSC address, with a normalised address and one Info line', async () => {
    await osc.init();
    await osc.sendCommand('  /a   b  ', [
      { kind: 'string', value: 'x\\ny' },
      { kind: 'float', value: 0.1 },
      { kind: 'boolean', value: false },
    ]);
    expect(native.callsOf('osc_send_command')).toEqual([
      {
        addr: '127.0.0.1:9000',
        oscAddr: '/a_b',
        types: ['STRING', 'FLOAT', 'BOOLEAN'],
        values: ['x\ny', '0.1', 'false'],
      },
    ]);
    expect(native.logged(3)).toContain('[OSC] Sending {string => x\ny, float => 0.1, boolean => false} to /a_b');
  });

  it('logs a send that repeats the values last sent to its address at Debug, a change at Info', async () => {
    await osc.init();
    const sends = [
      ['/a', 1],
      ['/a', 1],
      ['/b', 1],
      ['/a', 2],
      ['/a', 2],
      ['/a', 1],
    ] as const;
    for (const [address, value] of sends) await osc.sendInt(address, value);
    expect(native.callsOf('osc_send_command')).toHaveLength(sends.length);
    expect(native.logs.map((r) => [r.level, r.message])).toEqual([
      [3, '[OSC] Sending {int => 1} to /a'],
      [2, '[OSC] Sending {int => 1} to /a'],
      [3, '[OSC] Sending {int => 1} to /b'],
      [3, '[OSC] Sending {int => 2} to /a'],
      [2, '[OSC] Sending {int => 2} to /a'],
      [3, '[OSC] Sending {int => 1} to /a'],
    ]);
  });

  it('sends nothing and logs nothing while VRChat does not answer; passes a native error on', async () => {
    native.answer('get_vrchat_osc_available', false);
    await osc.init();
    await osc.sendBool('/a', true);
    expect(native.callsOf('osc_send_command')).toEqual([]);
    expect(native.logged(3).filter((l) => l.startsWith('[OSC] Sending'))).toEqual([]);

    native.emit('vr-chat-osc-available-updated-event', true);
    native.refuse('osc_send_command', 'SENDING_ERROR');
    await expect(osc.sendInt('/a', 1)).rejects.toBe('SENDING_ERROR');
  });
});

describe('the avatar parameters', () => {
  const b = (value: boolean) => ({ kind: 'boolean', value }) as const;
  const f = (value: number) => ({ kind: 'float', value }) as const;

  it('go to the native side as they go out, and only when the list changed', async () => {
    await osc.init();
    osc.keepAvatarParameters([
      ['/avatar/parameters/A', b(true)],
      ['  /p  q ', { kind: 'string', value: 'x\\ny' }],
    ]);
    osc.keepAvatarParameters([
      ['/avatar/parameters/A', b(true)],
      ['  /p  q ', { kind: 'string', value: 'x\\ny' }],
    ]);
    await vi.advanceTimersByTimeAsync(0);
    osc.keepAvatarParameters([
      ['/avatar/parameters/A', b(true)],
      ['/p_q', { kind: 'string', value: 'x\ny' }],
    ]);
    osc.keepAvatarParameters([
      ['/avatar/parameters/A', b(false)],
      ['/p_q', { kind: 'string', value: 'x\ny' }],
      ['/s', f(0.25)],
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(handedOver).toEqual([
      { addresses: ['/avatar/parameters/A', '/p_q'], types: ['BOOLEAN', 'STRING'], values: ['true', 'x\ny'] },
      {
        addresses: ['/avatar/parameters/A', '/p_q', '/s'],
        types: ['BOOLEAN', 'STRING', 'FLOAT'],
        values: ['false', 'x\ny', '0.25'],
      },
    ]);
    // Nothing is logged here: the native side logs what it sends.
    expect(native.logged()).toEqual([]);
  });

  it('go one call at a time, the newest next; a refused list is logged and handed over again', async () => {
    await osc.init();
    let answer: () => void = () => {};
    native.on('set_vrchat_avatar_parameters', (args) => {
      handedOver.push(args);
      return new Promise((resolve) => {
        answer = () => resolve(true);
      });
    });
    for (const value of [0.1, 0.2, 0.3]) osc.keepAvatarParameters([['/s', f(value)]]);
    await vi.advanceTimersByTimeAsync(0);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(handedOver.map((args) => (args as { values: string[] }).values)).toEqual([['0.1'], ['0.3']]);

    native.refuse('set_vrchat_avatar_parameters', 'INVALID_ARGUMENTS');
    osc.keepAvatarParameters([['/s', f(0.4)]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.logged(5)).toEqual(['[OSC] Could not hand the avatar parameters over: INVALID_ARGUMENTS']);
    native.on('set_vrchat_avatar_parameters', (args) => {
      handedOver.push(args);
      return true;
    });
    osc.keepAvatarParameters([['/s', f(0.4)]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(handedOver.map((args) => (args as { values: string[] }).values)).toEqual([['0.1'], ['0.3'], ['0.4']]);
  });
});
