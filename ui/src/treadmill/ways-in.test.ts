// One table of cases, run through the three ways in that move the belt: the control panel's
// manager, OSC control and the WebSocket API's handlers. Behind each is the real treadmill
// service with the real FTMS driver and device service on the fake native side (0.5 to 6 km/h),
// and the real statistics. Each row gives the same belt on every way in that has its gesture;
// a way in without it (the API has no step, OSC no limit or reset, the panel's dial is a
// position between the minimum and the limit) skips the row.
import { BehaviorSubject, NEVER, Subject } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppQuitService } from '../app/app-quit-service';
import type { FTMSTreadmillState } from '../bridge/models';
import { ControlViewManager } from '../control_panel/control-view-manager';
import { DEFAULT_GAME_INPUT_CONFIG } from '../game_input/game-input-service';
import { appDataFiles } from '../bridge/app-data-files';
import { Notices } from '../lib/notices';
import type { OscMessage, OscValue } from '../osc/osc-message';
import { OscControlService } from '../osc/osc-control-service';
import { DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import { AppSettingsService } from '../settings/app-settings-service';
import { StatsService } from '../stats/stats-service';
import { FTMS_STATE, ftmsFixture, sent, settle } from '../testing/device-fixture';
import { FakeNative } from '../testing/fake-native';
import { FakeGameInput } from '../testing/fake-walking-services';
import { readerOver } from '../testing/settable-model';
import { createCommandHandlers } from '../ws/ws-api-commands';
import { TreadmillService } from './treadmill-service';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

type Belt = Awaited<ReturnType<typeof belt>>;

/** The belt and everything behind it, with the treadmill as `device` says. */
async function belt(device: { connected?: boolean; range?: null } = {}) {
  // A treadmill out of reach has told nothing of its range yet.
  const connected = device.connected ?? true;
  const f = await ftmsFixture({ connected, state: { speed: 0 }, range: connected ? device.range : null });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  if (!connected) f.native.refuse('ftms_connect', 'DEVICE_NOT_FOUND');
  f.native.fs.put(
    'app_settings.dat',
    JSON.stringify({ driver: 'NONE', treadmill_default_userSpeedLimit: 4, stats_distance: 1000 }),
  );
  const quit = new AppQuitService();
  await quit.init();
  const settings = new AppSettingsService(quit, appDataFiles, new Notices());
  await settings.init();
  const stats = new StatsService(settings, quit, appDataFiles);
  await stats.init();
  const treadmill = new TreadmillService(settings, stats, {
    walkingPad: f.driver,
    ftms: f.driver,
    newVirtual: () => f.driver,
  });
  await treadmill.init();
  treadmill.setDriver(f.driver);
  await vi.advanceTimersByTimeAsync(200);
  return { ...f, settings, stats, treadmill };
}

/**
 * The treadmill reports its belt: its "started" status, then a data report (speed, counters),
 * which alone tells the belt's speed; the driver's loop sees it at its next tick.
 */
async function report(b: Belt, state: Partial<FTMSTreadmillState>) {
  await b.notify({ status: { type: 'StartedOrResumedByUser' } });
  await b.notify(state);
}

/** The treadmill comes (back) into reach and connects. */
async function connect(b: Belt) {
  b.native.answer('ftms_connect', null).answer('ftms_is_connected', true);
  b.native.emit('ftms-device-connection-status-updated-event', true);
  b.native.emit('ftms-device-supported-speed-range-updated-event', { min_speed: 0.5, max_speed: 6, min_step: 0.1 });
  b.native.emit('ftms-device-state-updated-event', { ...FTMS_STATE, status: { type: 'Reset' } });
  await settle();
}

/** Walking at 3 km/h, started long enough ago for the driver to leave the speed alone. */
async function walking(b: Belt, way: Way) {
  await way.start!();
  await vi.advanceTimersByTimeAsync(1500);
  await report(b, { speed: 2 });
  await vi.advanceTimersByTimeAsync(11_000);
  expect(b.treadmill.state).toMatchObject({ running: true, targetSpeed: 2 });
}

const writes = (b: Belt, since: number) => sent(b.native, 'ftms_', since);
const starts = (b: Belt, since: number) =>
  writes(b, since).filter(([, cmd]) => cmd === 'send_start' || cmd === 'send_set_target_speed');

/**
 * A stop through `way` goes out in the same moment, and nothing but stops follows it: the
 * commands are those made from the stop on, as the speeds of a burst just before it go out in
 * the same millisecond.
 */
async function stopsAtOnce(b: Belt, way: Way) {
  const stopped = Date.now();
  const before = b.native.calls.length;
  await way.stop();
  await vi.advanceTimersByTimeAsync(2000);
  const after = sent(b.native, 'ftms_', stopped, before);
  expect(after[0]).toEqual([0, 'send_stop']);
  expect(after.filter(([, cmd]) => cmd !== 'send_stop')).toEqual([]);
  expect(b.treadmill.state.targetSpeed).toBe(0);
}

interface Way {
  name: string;
  start?(): Promise<void>;
  /** OSC: a fraction of the limit; the API: km/h. */
  speed?(value: number): Promise<void>;
  step?(direction: 'up' | 'down'): Promise<void>;
  stop(): Promise<void>;
  limit?(value: number): Promise<void>;
  /** Something that is not a finite number, the way this surface can receive it. */
  notANumber(): Promise<void>;
  reset?(): Promise<void>;
}

function panel(b: Belt): Way {
  const manager = new ControlViewManager({
    treadmill: b.treadmill,
    gameInput: readerOver(new BehaviorSubject(DEFAULT_GAME_INPUT_CONFIG), {
      onHmdYawCentered$: NEVER,
      setCompensateHmdYaw: () => {},
      setAutowalk: () => {},
      setSpeedMultiplier: () => {},
      centerHmdYaw: async () => {},
      setInputMode: async () => {},
    }),
    osc: { vrcOscAvailable$: new BehaviorSubject(false) },
    appSettings: readerOver(new BehaviorSubject(DEFAULT_APP_SETTINGS), {
      updateSettings: () => {},
      saveSettings: async () => true,
    }),
    walkingPad: { state: { value$: new BehaviorSubject(null) } },
    walkingPadDriver: { active$: new BehaviorSubject(false) },
    stats: b.stats,
    settingsWindow: { openWindow: async () => {} },
    appVersion: async () => '0',
  });
  return {
    name: 'panel',
    start: () => manager.onReleaseButton('TREADMILL_START'),
    step: (direction) => manager.onReleaseButton(direction === 'up' ? 'TARGET_SPEED_UP' : 'TARGET_SPEED_DOWN'),
    stop: () => manager.onReleaseButton('TREADMILL_STOP'),
    notANumber: () => manager.onSetAnalogValue('TARGET_SPEED', Number.NaN),
    reset: async () => void manager.onReleaseButton('RESET_STATS'),
  };
}

function osc(b: Belt): Way {
  const messages = new Subject<OscMessage>();
  const surface = new OscControlService(
    { messages$: messages, addAddressesToWhitelist: () => {}, keepAvatarParameters: () => {} },
    b.treadmill,
    new FakeGameInput(),
    b.settings,
  );
  void surface.init();
  const T: OscValue = { kind: 'boolean', value: true };
  const F: OscValue = { kind: 'boolean', value: false };
  // A button acts on a change: it is pressed and released.
  const press = async (address: string) => {
    messages.next({ address, values: [T] });
    messages.next({ address, values: [F] });
    await settle();
  };
  return {
    name: 'OSC',
    start: () => press('/avatar/parameters/TMC_Start'),
    speed: async (value) => {
      messages.next({ address: '/Quelmo/Treadmill/Speed', values: [{ kind: 'float', value }] });
      await settle();
    },
    step: (direction) => press(direction === 'up' ? '/avatar/parameters/TMC_SpeedUp' : '/Quelmo/Treadmill/SlowDown'),
    stop: () => press('/avatar/parameters/TMC_Stop'),
    notANumber: async () => {
      messages.next({
        address: '/avatar/parameters/Quelmo/Treadmill/Speed',
        values: [{ kind: 'float', value: Number.NaN }],
      });
      await settle();
    },
  };
}

function api(b: Belt): Way {
  const handlers = createCommandHandlers({
    sources: { treadmill: b.treadmill, gameInput: new FakeGameInput(), stats: b.stats },
    emitResponse: async () => {},
    subscribeClientToEvent: () => {},
    unsubscribeClientFromEvent: () => {},
  });
  const command = async (name: string, payload: string | null = null) => {
    const handler = handlers.find((h) => h.command() === name)!;
    await handler.handle('c1', { command: name, payload, refId: null }).catch(() => {});
    await settle();
  };
  return {
    name: 'API',
    start: () => command('SetTargetSpeed', '2'),
    speed: (value) => command('SetTargetSpeed', String(value)),
    stop: () => command('SetTargetSpeed', '0'),
    limit: (value) => command('SetSpeedLimit', String(value)),
    notANumber: () => command('SetTargetSpeed', '1e999'),
    reset: async () => void command('ResetStatistics'),
  };
}

const WAYS: Array<[string, (b: Belt) => Way]> = [
  ['panel', panel],
  ['OSC control', osc],
  ['API', api],
];

describe.each(WAYS)('through the %s', (_, makeWay) => {
  it.each([
    ['while disconnected, and when the treadmill comes back', { connected: false }],
    ['while connected but before the range is known', { range: null }],
  ] as const)('a start, a speed and a step %s: target 0, no start', async (_, device) => {
    const b = await belt(device);
    const way = makeWay(b);
    const since = Date.now();
    await way.start?.();
    await way.speed?.(0.5);
    await way.step?.('up');
    expect(b.treadmill.state.targetSpeed).toBe(0);
    if ('connected' in device) {
      await vi.advanceTimersByTimeAsync(5000);
      await connect(b);
    }
    await vi.advanceTimersByTimeAsync(6000);
    expect([starts(b, since), b.treadmill.state]).toEqual([
      [],
      expect.objectContaining({ connected: true, targetSpeed: 0 }),
    ]);
  });

  it('a step either way at 0, and a Speed of -1 and of 0: no start; a Speed of 0.001: the device minimum', async () => {
    const b = await belt();
    const way = makeWay(b);
    const since = Date.now();
    await way.step?.('down');
    await way.step?.('up');
    await way.speed?.(-1);
    await way.speed?.(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect([starts(b, since), b.treadmill.state.targetSpeed]).toEqual([[], 0]);
    if (!way.speed) return;
    await way.speed(0.001);
    expect(b.treadmill.state.targetSpeed).toBe(0.5);
  });

  it('a limit asked before the connect is kept as asked, and then holds the target', async (context) => {
    const b = await belt({ connected: false });
    const way = makeWay(b);
    if (!way.limit || !way.speed) return context.skip();
    await way.limit(3);
    await connect(b);
    await vi.advanceTimersByTimeAsync(500);
    expect([b.treadmill.state.userSpeedLimit, b.settings.state.treadmill_default_userSpeedLimit]).toEqual([3, 3]);
    const since = Date.now();
    await way.speed(99);
    await vi.advanceTimersByTimeAsync(1150);
    expect(starts(b, since).map(([, ...command]) => command)).toEqual([
      ['send_set_target_speed', 3],
      ['send_start'],
      ['send_set_target_speed', 3],
    ]);
  });

  it('something that is not a finite number changes nothing and reaches no treadmill', async () => {
    const b = await belt();
    const way = makeWay(b);
    await walking(b, way);
    const since = Date.now();
    await way.notANumber();
    await vi.advanceTimersByTimeAsync(2000);
    expect([b.treadmill.state.targetSpeed, writes(b, since)]).toEqual([2, []]);
  });

  it.each([50, 300, 600])(
    'a stop %d ms after the start goes out at once, and no speed follows the start',
    async (delay) => {
      const b = await belt();
      const way = makeWay(b);
      await way.start!();
      const startAt = () => writes(b, 0).find(([, cmd]) => cmd === 'send_start')?.[0];
      while (startAt() === undefined) await vi.advanceTimersByTimeAsync(10);
      await vi.advanceTimersByTimeAsync(startAt()! + delay - Date.now());
      await stopsAtOnce(b, way);
    },
  );

  it('a burst of 300 requests ending in a stop: the stop goes out at once, and nothing after it', async () => {
    const b = await belt();
    const way = makeWay(b);
    await walking(b, way);
    for (let i = 0; i < 299; i++) {
      if (way.step) await way.step(i % 2 === 0 ? 'up' : 'down');
      else await way.speed!(i % 2 === 0 ? 3 : 2.5);
    }
    await stopsAtOnce(b, way);
  });

  it('a reset followed by a walk: the walk counts from its first metre, the walk before never comes back', async (context) => {
    const b = await belt();
    const way = makeWay(b);
    if (!way.reset) return context.skip();
    await walking(b, way);
    await report(b, { speed: 2, total_distance: 50 });
    await way.reset();
    await vi.advanceTimersByTimeAsync(1500);
    expect([b.treadmill.activeDriver, b.treadmill.state.targetSpeed, b.stats.state.totalDistance]).toEqual([
      b.driver,
      0,
      0,
    ]);
    // The treadmill, taken away and back, starts its counters again.
    await report(b, { speed: 0, total_distance: 0 });
    await way.start!();
    const seen: number[] = [];
    for (const metres of [0, 1, 8, 20]) {
      await report(b, { speed: 2, total_distance: metres });
      await vi.advanceTimersByTimeAsync(1000);
      seen.push(b.stats.state.distance);
    }
    expect(seen).toEqual([0, 1, 8, 20]);
    expect(b.stats.state.totalDistance).toBe(20);
  });
});
