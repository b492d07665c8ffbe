// The belt moves only when its user asks: after a lost link, a stop at the treadmill, a switch
// of driver or a bad number, both device drivers behind the treadmill service leave it stopped
// until a new target is set. The native side is the fake one, answers and events under the
// test's control; time is fake.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppQuitService } from '../app/app-quit-service';
import { appDataFiles } from '../bridge/app-data-files';
import { Notices } from '../lib/notices';
import { AppSettingsService } from '../settings/app-settings-service';
import { RecordingStats } from '../stats/stats-reports';
import {
  FTMS_STATE,
  WALKING_PAD_STATUS,
  ftmsFixture,
  sent,
  settle,
  walkingPadFixture,
} from '../testing/device-fixture';
import { FakeNative } from '../testing/fake-native';
import type { TreadmillDriver } from './driver';
import { TreadmillService } from './treadmill-service';
import { VirtualTreadmillDriver } from './virtual-treadmill-driver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

/** How each device is walked, stopped at the treadmill, cut off and brought back. */
const devices = [
  {
    name: 'WalkingPad',
    prefix: 'walking_pad_',
    start: 'start_belt',
    speed: 'set_speed',
    async setup() {
      const f = await walkingPadFixture({ status: { mode: 'Manual', belt_state: 'Stopped' } });
      return {
        ...f,
        walkAt: (speed: number) => f.notify({ mode: 'Manual', belt_state: 'Running', speed, asked_after_start: true }),
        stopAtTreadmill: () => f.notify({ belt_state: 'Stopped', speed: 0 }),
        dropLink: async () => {
          f.native.answer('walking_pad_is_connected', false).answer('walking_pad_get_status', null);
          f.native.emit('walking-pad-device-connection-status-updated-event', false);
          await f.notify(null);
        },
        // The pad comes back in Standby, as it does after a power cycle.
        comeBack: async () => {
          const standby = { ...WALKING_PAD_STATUS, mode: 'Standby', belt_state: 'Standby' } as const;
          f.native.answer('walking_pad_is_connected', true).answer('walking_pad_get_status', standby);
          f.native.emit('walking-pad-device-connection-status-updated-event', true);
          f.native.emit('walking-pad-status-updated-event', standby);
          await settle();
        },
      };
    },
  },
  {
    name: 'FTMS',
    prefix: 'ftms_',
    start: 'send_start',
    speed: 'send_set_target_speed',
    async setup() {
      const f = await ftmsFixture({ state: { speed: 0 } });
      return {
        ...f,
        // The "started" status, then a data report: a status carries no speed.
        walkAt: async (speed: number) => {
          await f.notify({ status: { type: 'StartedOrResumedByUser' } });
          await f.notify({ speed });
        },
        stopAtTreadmill: () => f.notify({ speed: 0, status: { type: 'StoppedBySafetyKey' } }),
        dropLink: async () => {
          f.native.answer('ftms_is_connected', false);
          f.native.emit('ftms-device-connection-status-updated-event', false);
          await settle();
        },
        // The native connect resets the treadmill: it comes back standing.
        comeBack: async () => {
          f.native.answer('ftms_is_connected', true);
          f.native.emit('ftms-device-connection-status-updated-event', true);
          f.native.emit('ftms-device-state-updated-event', { ...FTMS_STATE, status: { type: 'Reset' } });
          await settle();
        },
      };
    },
  },
];

/** The treadmill service with the device's driver active, walking at `speed`. */
async function walking(device: (typeof devices)[number], speed: number) {
  const f = await device.setup();
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ driver: 'NONE' });
  const drivers = {
    walkingPad: f.driver as TreadmillDriver,
    ftms: f.driver as TreadmillDriver,
    newVirtual: () => new VirtualTreadmillDriver(),
  };
  const treadmill = new TreadmillService(settings, new RecordingStats(), drivers);
  await treadmill.init();
  treadmill.setDriver(f.driver);
  await settle();
  treadmill.requestTarget(speed);
  await vi.advanceTimersByTimeAsync(1500);
  await f.walkAt(speed);
  // The target that follows the belt seen running goes out with this report, not later.
  await vi.advanceTimersByTimeAsync(1);
  expect(treadmill.state).toMatchObject({ running: true, currentSpeed: speed, targetSpeed: speed });
  return { ...f, settings, treadmill };
}

/** Start and speed commands sent since `since`. */
function startsOrSpeeds(native: FakeNative, device: (typeof devices)[number], since: number) {
  return sent(native, device.prefix, since).filter(([, cmd]) => cmd === device.start || cmd === device.speed);
}

describe.each(devices)('the $name driver', (device) => {
  it('walking at 3, after a lost link and the reconnect: no start and no speed, and the target is 0', async () => {
    const w = await walking(device, 3);
    const dropped = Date.now();
    await w.dropLink();
    await vi.advanceTimersByTimeAsync(4000);
    await w.comeBack();
    await vi.advanceTimersByTimeAsync(5000);
    expect(startsOrSpeeds(w.native, device, dropped)).toEqual([]);
    expect([w.treadmill.state.targetSpeed, w.treadmill.state.connected]).toEqual([0, true]);
    expect(w.native.logged(3)).toContain(
      'The treadmill was stopped outside the app (link lost); target speed set to 0',
    );
  });

  it.each([1, 5, 30])('a stop at the treadmill just before a tick, with logs taking %d ms: no start', async (logMs) => {
    const w = await walking(device, 3);
    // Walk on past the start's 1000 ms guard, so that only the target can hold back a start.
    await vi.advanceTimersByTimeAsync(2000);
    w.native.on('plugin:log|log', () => new Promise((resolve) => setTimeout(() => resolve(null), logMs)));
    // Ticks fall on whole 100 ms from the activation; stop 1 ms before the next one.
    await vi.advanceTimersByTimeAsync(99 - ((Date.now() - w.start) % 100));
    const stopped = Date.now();
    await w.stopAtTreadmill();
    await vi.advanceTimersByTimeAsync(3000);
    expect(startsOrSpeeds(w.native, device, stopped)).toEqual([]);
    expect(w.treadmill.state.targetSpeed).toBe(0);
  });

  it('NaN and the infinities to the target, the limit, the driver and the settings: refused with a Warn line, nothing changed', async () => {
    const w = await walking(device, 3);
    const before = { state: w.treadmill.state, settings: w.settings.state };
    const since = Date.now();
    for (const bad of [NaN, Infinity, -Infinity]) {
      w.treadmill.requestTarget(bad);
      w.treadmill.requestLimit(bad);
      await w.driver.setTargetSpeed(bad);
      w.settings.updateSettings({ treadmill_default_userSpeedLimit: bad });
    }
    await vi.advanceTimersByTimeAsync(6000);
    expect({ state: w.treadmill.state, settings: w.settings.state }).toEqual(before);
    expect(
      sent(w.native, device.prefix, since).filter(([, , arg]) => arg !== undefined && !Number.isFinite(arg)),
    ).toEqual([]);
    // Each bad value once from the service's two setters, the driver and the settings store.
    const warned = w.native.logged(4);
    expect(warned).toHaveLength(12);
    for (const bad of ['NaN', 'Infinity', '-Infinity']) {
      expect(
        warned.filter((line) => line.includes(` ${bad}: not a finite number`) || line.includes(`: ${bad} is not`)),
      ).toHaveLength(4);
    }
  });
});

it('a switch to FTMS while that treadmill is off: when it connects 60 s later, no start', async () => {
  const f = await ftmsFixture({ connected: false, state: { speed: 0 } });
  f.native.refuse('ftms_connect', 'DEVICE_NOT_FOUND');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ driver: 'VIRTUAL', treadmill_default_userSpeedLimit: 6 });
  const treadmill = new TreadmillService(settings, new RecordingStats(), {
    walkingPad: f.driver,
    ftms: f.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  await treadmill.init();
  await vi.advanceTimersByTimeAsync(1000);
  treadmill.requestTarget(3);
  await vi.advanceTimersByTimeAsync(5000);
  settings.updateSettings({ driver: 'FTMS' });
  await vi.advanceTimersByTimeAsync(60_000);
  f.native.answer('ftms_connect', null).answer('ftms_is_connected', true);
  f.native.emit('ftms-device-connection-status-updated-event', true);
  const connected = Date.now();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(
    sent(f.native, 'ftms_', connected).filter(([, cmd]) => cmd === 'send_start' || cmd === 'send_set_target_speed'),
  ).toEqual([]);
  expect(treadmill.state).toMatchObject({ connected: true, targetSpeed: 0 });
});

it('a switch while the WalkingPad is connecting: the pad is disconnected when its connect ends', async () => {
  const f = await walkingPadFixture({ connected: false });
  let answer!: (value: null) => void;
  f.native.on('walking_pad_connect', () => new Promise((resolve) => (answer = resolve)));
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ driver: 'WALKINGPAD' });
  const treadmill = new TreadmillService(settings, new RecordingStats(), {
    walkingPad: f.driver,
    ftms: f.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  await treadmill.init();
  await vi.advanceTimersByTimeAsync(150);
  expect(f.service.connected.value).toBe('CONNECTING');
  settings.updateSettings({ driver: 'VIRTUAL' });
  await vi.advanceTimersByTimeAsync(10_000);
  expect(f.native.callsOf('walking_pad_disconnect')).toEqual([]);
  f.native.answer('walking_pad_is_connected', true);
  answer(null);
  await settle();
  expect(f.native.callsOf('walking_pad_disconnect')).toHaveLength(1);
  expect(treadmill.activeDriver?.driverId()).toBe('VIRTUAL');
  await treadmill.activeDriver?.deactivateDriver();
});
