import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { ftmsFixture, settle, walkingPadFixture } from '../testing/device-fixture';
import { FtmsService } from './ftms/ftms-service';
import { WalkingPadService } from './walking_pad/walking-pad-service';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

const devices = [
  {
    name: 'WalkingPad',
    prefix: 'walking_pad_',
    event: 'walking-pad-device-connection-status-updated-event',
    fixture: (connected: boolean) => walkingPadFixture({ connected }),
  },
  {
    name: 'FTMS',
    prefix: 'ftms_',
    event: 'ftms-device-connection-status-updated-event',
    fixture: (connected: boolean) => ftmsFixture({ connected }),
  },
];

describe.each(devices)('the $name connection', ({ name, prefix, event, fixture }) => {
  it('connects only from DISCONNECTED and follows the connected event, not the answer', async () => {
    const { native, service } = await fixture(false);
    let answer!: (value: null) => void;
    native.on(`${prefix}connect`, () => new Promise((resolve) => (answer = resolve)));
    const connecting = service.connect();
    expect(service.connected.value).toBe('CONNECTING');
    await service.connect();
    native.emit(event, true);
    expect(service.connected.value).toBe('CONNECTED');
    native.answer(`${prefix}is_connected`, true);
    answer(null);
    await connecting;
    await service.connect();
    expect(native.callsOf(`${prefix}connect`)).toHaveLength(1);
    expect(native.callsOf(`${prefix}disconnect`)).toHaveLength(0);
  });

  it('let go while connecting, takes the link down once the connect has ended', async () => {
    const { native, service } = await fixture(false);
    let answer!: (value: null) => void;
    native.on(`${prefix}connect`, () => new Promise((resolve) => (answer = resolve)));
    const connecting = service.connect();
    await service.disconnect();
    expect(native.callsOf(`${prefix}disconnect`)).toHaveLength(0);
    native.answer(`${prefix}is_connected`, true);
    answer(null);
    await connecting;
    expect(native.callsOf(`${prefix}disconnect`)).toHaveLength(1);
  });

  it('leaves CONNECTING when the device was connected already and sends no event', async () => {
    const { native, service } = await fixture(false);
    native.answer(`${prefix}is_connected`, true);
    await service.connect();
    expect(service.connected.value).toBe('CONNECTED');
  });

  it(`logs a failed start and goes on`, async () => {
    const native = new FakeNative().refuse(`${prefix}is_connected`, 'bridge down').install();
    const service = name === 'FTMS' ? new FtmsService() : new WalkingPadService();
    await expect(service.init()).resolves.toBeUndefined();
    expect(native.logged(5)).toEqual([expect.stringMatching(new RegExp(`^Failed to initialize ${name} service: `))]);
  });
});

describe('connect failures', () => {
  it.each([
    ['WalkingPad', 'DEVICE_NOT_FOUND', 2, 'Could not connect to WalkingPad: DEVICE_NOT_FOUND'],
    ['WalkingPad', 'SCAN_FAILED', 5, 'Could not connect to WalkingPad: SCAN_FAILED'],
    ['FTMS', 'DEVICE_NOT_FOUND', 5, 'Failed to connect to FTMS device: DEVICE_NOT_FOUND'],
    // The native side logs the missing adapter once; the retries every few seconds do not.
    ['WalkingPad', 'NO_ADAPTER_FOUND', 2, 'Could not connect to WalkingPad: NO_ADAPTER_FOUND'],
    ['FTMS', 'ADAPTER_INIT_FAILED', 2, 'Failed to connect to FTMS device: ADAPTER_INIT_FAILED'],
  ])('%s refused with %s logs at level %d and falls back to DISCONNECTED', async (name, code, level, line) => {
    const device = devices.find((d) => d.name === name)!;
    const { native, service } = await device.fixture(false);
    native.refuse(`${device.prefix}connect`, code);
    await service.connect();
    expect([service.connected.value, native.logged(level)]).toEqual(['DISCONNECTED', [line]]);
  });
});

describe('device commands', () => {
  it('WalkingPad commands go out whatever the connection; a refusal is logged, a stop to no pad at Debug', async () => {
    const { native, service } = await walkingPadFixture({ connected: false });
    native.refuse('walking_pad_stop_belt', 'DEVICE_NOT_CONNECTED');
    native.refuse('walking_pad_set_mode', 'DEVICE_NOT_CONNECTED');
    await expect(service.stopBelt()).resolves.toBeUndefined();
    await service.setMode('Manual');
    expect(native.logged(5)).toEqual(['Could not set mode: DEVICE_NOT_CONNECTED']);
    expect(native.callsOf('walking_pad_stop_belt')).toHaveLength(1);
    expect(native.callsOf('walking_pad_set_mode')).toEqual([{ mode: 'Manual' }]);
  });

  // A treadmill whose link has just come back may run: the stop goes out while the connect's
  // set-up runs too, and a treadmill not held yet is no failure; without a link the native side
  // keeps it for the link's return.
  it('FTMS commands go out only while connected, a stop whatever the link', async () => {
    const { native, service } = await ftmsFixture({ connected: false });
    await service.sendStop();
    service.connected.value = 'CONNECTING';
    native.refuse('ftms_send_stop', 'DEVICE_NOT_CONNECTED');
    await service.sendStop();
    await service.sendStart();
    native.emit('ftms-device-connection-status-updated-event', true);
    await service.sendTargetSpeed(2.5);
    native.refuse('ftms_send_start', 'WRITE_COMMAND_FAILED');
    await service.sendStart();
    expect(native.names().filter((n) => n.startsWith('ftms_send'))).toEqual([
      'ftms_send_stop',
      'ftms_send_stop',
      'ftms_send_set_target_speed',
      'ftms_send_start',
    ]);
    expect(native.callsOf('ftms_send_set_target_speed')).toEqual([{ speed: 2.5 }]);
    expect(native.logged(5)).toEqual(['Failed to send start command to FTMS device: WRITE_COMMAND_FAILED']);
  });

  it('FTMS speeds: one in flight, the newest waits in place of the others, a stop drops it; each answer says what became of it', async () => {
    const { native, service } = await ftmsFixture({ connected: true });
    const answers: Array<(value: unknown) => void> = [];
    native.on('ftms_send_set_target_speed', () => new Promise((resolve) => answers.push(resolve)));
    const outcomes = [3, 3.1, 3.2].map((speed) => service.sendTargetSpeed(speed));
    await settle();
    answers[0](null);
    await settle();
    // 3.2 took 3.1's place; the treadmill refuses it.
    answers[1](Promise.reject('CONTROL_POINT_REJECTED'));
    expect(await Promise.all(outcomes)).toEqual(['written', 'not written', 'refused']);

    native.on('ftms_send_set_target_speed', () => new Promise((resolve) => answers.push(resolve)));
    const inFlight = service.sendTargetSpeed(4);
    const waiting = service.sendTargetSpeed(4.5);
    await settle();
    const stopped = service.sendStop();
    answers[2](null);
    await stopped;
    expect([await inFlight, await waiting]).toEqual(['written', 'not written']);
    expect(native.callsOf('ftms_send_set_target_speed')).toEqual([{ speed: 3 }, { speed: 3.2 }, { speed: 4 }]);
    expect(native.logged(5)).toEqual([
      'Failed to send set target speed command to FTMS device: CONTROL_POINT_REJECTED',
    ]);
  });

  it.each(['SUPERSEDED', 'STOPS_ONLY'])(
    'a command the native side did not write with %s (a later one took its place, a way out) is no failure: logged at Debug',
    async (code) => {
      const { native, service } = await ftmsFixture({ connected: true });
      native.refuse('ftms_send_start', code);
      await service.sendStart();
      expect(native.logged(5)).toEqual([]);
      expect(native.logged(2)).toContain(`Failed to send start command to FTMS device: ${code}`);
    },
  );

  it('after a lost link the FTMS state holder keeps the last treadmill state', async () => {
    const { native, service, notify } = await ftmsFixture({ connected: true });
    await notify({ speed: 3 });
    native.emit('ftms-device-connection-status-updated-event', false);
    await settle();
    expect([service.connected.value, service.state.value?.speed]).toEqual(['DISCONNECTED', 3]);
  });
});
