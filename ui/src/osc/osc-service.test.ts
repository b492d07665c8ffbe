import { firstValueFrom } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { AVAILABILITY_PROBE_MS, OscService } from './osc-service';

let native: FakeNative;
let osc: OscService;

beforeEach(() => {
  vi.useFakeTimers();
  native = new FakeNative().install();
  native
    .answer('start_osc_server', '0.0.0.0:40123')
    .answer('set_osc_receive_address_whitelist', null)
    .answer('get_vrchat_osc_address', '127.0.0.1:9000')
    .answer('get_vrchat_oscquery_address', '127.0.0.1:9001')
    .answer('osc_send_command', true)
    .answer('plugin:http|fetch', 7)
    .answer('plugin:http|fetch_cancel', null)
    .answer('plugin:http|fetch_send', { rid: 7, status: 200, headers: [] });
  osc = new OscService();
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

/** The first availability result. */
async function firstProbe(): Promise<boolean> {
  const result = firstValueFrom(osc.vrcOscAvailable$);
  await vi.advanceTimersByTimeAsync(AVAILABILITY_PROBE_MS + 1000);
  return result;
}

describe('start', () => {
  it('starts the server as "Quelmo", publishes it on 127.0.0.1, and sends the whitelist', async () => {
    await osc.init();
    expect(native.callsOf('start_osc_server')).toEqual([{ serviceName: 'Quelmo' }]);
    expect(await firstValueFrom(osc.oscServerAddress$)).toBe('127.0.0.1:40123');
    osc.addAddressesToWhitelist(['/a', '/b']);
    osc.addAddressesToWhitelist(['/b']);
    expect(native.callsOf('set_osc_receive_address_whitelist')).toEqual([
      { whitelist: [] }, { whitelist: ['/a', '/b'] }, { whitelist: ['/a', '/b'] }]);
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
    native.emit('osc-message-received-event', { address: '/x', values: [
      { kind: 'int', value: '-3' }, { kind: 'float', value: '0.5' }, { kind: 'string', value: 'hi' }, { kind: 'boolean', value: 'true' }] });
    native.emit('osc-message-received-event', { address: '/y', values: [{ kind: 'int', value: '1' }, { kind: 'unsupported', value: null }] });
    expect(seen).toEqual([{ address: '/x', values: [
      { kind: 'int', value: -3 }, { kind: 'float', value: 0.5 }, { kind: 'string', value: 'hi' }, { kind: 'boolean', value: true }] }]);
  });
});

describe('availability', () => {
  it.each([
    ['no OSCQuery address', false, () => native.answer('get_vrchat_oscquery_address', null)],
    ['200', true, () => undefined],
    ['204', false, () => native.answer('plugin:http|fetch_send', { rid: 7, status: 204, headers: [] })],
    ['404', false, () => native.answer('plugin:http|fetch_send', { rid: 7, status: 404, headers: [] })],
    ['a refused connection', false, () => native.refuse('plugin:http|fetch_send', 'Could not connect to server')],
    ['no answer within 1000 ms', false, () => native.on('plugin:http|fetch_send', () => new Promise(() => undefined))],
    ['an address off the loopback', false, () => native.refuse('plugin:http|fetch', 'url not allowed on the configured scope: http://10.0.0.2:9001/?HOST_INFO')],
  ])('%s: available %s', async (_, expected, arrange: () => unknown) => {
    arrange();
    await osc.init();
    expect(await firstProbe()).toBe(expected);
  });

  it('asks for the host information with 1000 ms limits, and ends a request that does not answer', async () => {
    native.on('plugin:http|fetch_send', () => new Promise(() => undefined));
    await osc.init();
    await firstProbe();
    expect(native.callsOf('plugin:http|fetch')[0]).toMatchObject({ method: 'GET', url: 'http://127.0.0.1:9001/?HOST_INFO', connectTimeout: 1000 });
    expect(native.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 7 }]);
    expect(native.callsOf('plugin:http|fetch_read_body')).toEqual([]);
  });

  it('asks for the head only: an answered probe costs two calls and leaves nothing to let go', async () => {
    await osc.init();
    expect(await firstProbe()).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.callsOf('plugin:http|fetch_send')).toEqual([{ rid: 7, headOnly: true }]);
    expect(native.names().filter((name) => name.startsWith('plugin:http|'))).toEqual(
      ['plugin:http|fetch', 'plugin:http|fetch_send']);
  });

  it('probes every 1100 ms and at once when the OSCQuery address changes, repeating equal results', async () => {
    await osc.init();
    const results: boolean[] = [];
    osc.vrcOscAvailable$.subscribe((r) => results.push(r));
    await vi.advanceTimersByTimeAsync(3 * AVAILABILITY_PROBE_MS);
    expect(results).toEqual([true, true, true]);
    native.emit('vr-chat-osc-query-address-updated-event', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(results).toEqual([true, true, true, false]);
  });
});

describe('sending', () => {
  it('sends only while VRChat answers, to its OSC address, with a normalised address and one Info line', async () => {
    await osc.init();
    const send = osc.send_command('  /a   b  ', [{ kind: 'string', value: 'x\\ny' }, { kind: 'float', value: 0.1 }, { kind: 'boolean', value: false }]);
    await vi.advanceTimersByTimeAsync(AVAILABILITY_PROBE_MS);
    await send;
    expect(native.callsOf('osc_send_command')).toEqual([{
      addr: '127.0.0.1:9000', oscAddr: '/a_b', types: ['STRING', 'FLOAT', 'BOOLEAN'], values: ['x\ny', '0.1', 'false'] }]);
    expect(native.logged(3)).toContain('[OSC] Sending {string => x\ny, float => 0.1, boolean => false} to /a_b');
  });

  it('logs a send that repeats the values last sent to its address at Debug, a change at Info', async () => {
    await osc.init();
    const sends = [['/a', 1], ['/a', 1], ['/b', 1], ['/a', 2], ['/a', 2], ['/a', 1]] as const;
    const done = (async () => {
      for (const [address, value] of sends) await osc.send_int(address, value);
    })();
    await vi.advanceTimersByTimeAsync(AVAILABILITY_PROBE_MS);
    await done;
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
    native.answer('plugin:http|fetch_send', { rid: 7, status: 404, headers: [] });
    await osc.init();
    const quiet = osc.send_bool('/a', true);
    await vi.advanceTimersByTimeAsync(AVAILABILITY_PROBE_MS);
    await quiet;
    expect(native.callsOf('osc_send_command')).toEqual([]);
    expect(native.logged(3).filter((l) => l.startsWith('[OSC] Sending'))).toEqual([]);

    native.answer('plugin:http|fetch_send', { rid: 7, status: 200, headers: [] });
    native.refuse('osc_send_command', 'SENDING_ERROR');
    await vi.advanceTimersByTimeAsync(AVAILABILITY_PROBE_MS);
    await expect(osc.send_int('/a', 1)).rejects.toBe('SENDING_ERROR');
  });
});
