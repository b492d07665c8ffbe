import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../testing/fake-native';
import { ftmsFixture, sent, settle } from '../../testing/device-fixture';
import type { FTMSTreadmillState } from '../../bridge/models';
import { sleep } from '../../lib/time';
import { LIMIT_NOT_HELD, START_NOT_FOLLOWED } from '../driver';
import { simulatedFtms } from '../../testing/simulated-drivers';
import type { FtmsBehaviour } from '../../testing/simulated-ftms';
import { FtmsTreadmillDriver } from './ftms-driver';
import { FtmsService } from './ftms-service';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

const P = 'ftms_';

describe('the control tick', () => {
  it.each([
    [
      'target 2 on a standing belt: the target, a start, the target 1000 ms later, and no start again while it stands',
      { state: { speed: 0 } },
      2,
      [
        [100, 'send_set_target_speed', 2],
        [100, 'send_start'],
        [1100, 'send_set_target_speed', 2],
      ],
    ],
    [
      'target 0 on a running belt: a stop at most once per 1000 ms',
      { state: { speed: 3, status: { type: 'StartedOrResumedByUser' } } },
      0,
      [
        [100, 'send_stop'],
        [1200, 'send_stop'],
        [2300, 'send_stop'],
      ],
    ],
    [
      'target 0 on a belt that still moves after a stopping status: stopped all the same',
      { state: { speed: 3, status: { type: 'StoppedBySafetyKey' } } },
      0,
      [
        [100, 'send_stop'],
        [1200, 'send_stop'],
        [2300, 'send_stop'],
      ],
    ],
    [
      'paused by the user at speed 2 with target 2: the belt counts as standing, and gets one start',
      { state: { speed: 2, status: { type: 'StoppedOrPausedByUser', params: true } } },
      2,
      [
        [100, 'send_set_target_speed', 2],
        [100, 'send_start'],
        [1100, 'send_set_target_speed', 2],
      ],
    ],
    [
      'a belt that runs already within 0.4 km/h of a new target: no start, the target at once',
      { state: { speed: 3, status: { type: 'StartedOrResumedByUser' } } },
      3.3,
      [[100, 'send_set_target_speed', 3.3]],
    ],
    [
      'a larger gap long after any start: the target, then not again for 5000 ms',
      { state: { speed: 3, status: { type: 'StartedOrResumedByUser' } } },
      3.5,
      [[100, 'send_set_target_speed', 3.5]],
    ],
    [
      'a target below the range is raised to it',
      { state: { speed: 3 }, range: { min_speed: 1, max_speed: 8, min_step: 0.1 } },
      0.5,
      [[100, 'send_set_target_speed', 1]],
    ],
    [
      'a target above the range is held to it',
      { state: { speed: 3 }, range: { min_speed: 1, max_speed: 8, min_step: 0.1 } },
      9,
      [[100, 'send_set_target_speed', 8]],
    ],
    ['with no range known every target is 0', { state: { speed: 0 }, range: null }, 2, []],
    [
      'not connected: a connect at most once per 3000 ms',
      { connected: false },
      2,
      [
        [100, 'connect'],
        [3200, 'connect'],
      ],
    ],
    ['connected without a treadmill state: nothing', { state: null }, 2, []],
  ] as const)('%s', async (_, options, target, expected) => {
    const { native, driver } = await ftmsFixture(options as Parameters<typeof ftmsFixture>[0]);
    await driver.setTargetSpeed(target);
    const start = Date.now();
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(3250);
    expect(sent(native, P, start)).toEqual(expected);
  });

  it('after a start sends no further target for 10 s but the one when the belt shows running, even while the belt is slower', async () => {
    const { native, driver, notify } = await ftmsFixture({ state: { speed: 0 } });
    await driver.setTargetSpeed(2);
    const start = Date.now();
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(1150);
    await notify({ speed: 1, status: { type: 'StartedOrResumedByUser' } });
    await vi.advanceTimersByTimeAsync(8800);
    expect(sent(native, P, start)).toEqual([
      [100, 'send_set_target_speed', 2],
      [100, 'send_start'],
      [1100, 'send_set_target_speed', 2],
      [1150, 'send_set_target_speed', 2],
    ]);
    await vi.advanceTimersByTimeAsync(300);
    expect(sent(native, P, start).slice(4)).toEqual([[10200, 'send_set_target_speed', 2]]);
  });
});

it('logs the target it makes of a request: 0 while no range is known', async () => {
  const { native, driver } = await ftmsFixture({ state: { speed: 0 }, range: null });
  await driver.setTargetSpeed(2.5);
  native.emit('ftms-device-supported-speed-range-updated-event', { min_speed: 1, max_speed: 8, min_step: 0.1 });
  await driver.activateDriver();
  await driver.setTargetSpeed(9);
  expect(native.logged(2).filter((l) => l.includes('Setting target'))).toEqual([
    'FTMS Treadmill Driver: Setting target speed to 0 (from 2.5)',
    'FTMS Treadmill Driver: Setting target speed to 8 (from 9)',
  ]);
});

describe('activation', () => {
  it('deactivation while connected: target 0, then stop, reset and disconnect 300 ms apart, then the initial state', async () => {
    const { native, driver } = await ftmsFixture({ state: { speed: 2, status: { type: 'StartedOrResumedByUser' } } });
    await driver.setTargetSpeed(2);
    await driver.activateDriver();
    await settle();
    const states: unknown[] = [];
    driver.state$.subscribe((s) => states.push(s));
    const start = Date.now();
    const done = driver.deactivateDriver();
    await vi.advanceTimersByTimeAsync(900);
    await done;
    expect(sent(native, P, start)).toEqual([
      [300, 'send_stop'],
      [600, 'send_reset'],
      [900, 'disconnect'],
    ]);
    expect(states.at(-1)).toEqual(expect.objectContaining({ connected: false, maxSpeed: 0, currentSpeed: 0 }));
    expect(native.logged(2)).toEqual(
      expect.arrayContaining([
        'FTMS Treadmill Driver: Activated',
        'FTMS Treadmill Driver: Target speed changed: 0',
        'FTMS Treadmill Driver: Deactivated',
      ]),
    );
  });

  it('deactivation while disconnected sends nothing but takes 900 ms and resets the state', async () => {
    const { native, driver } = await ftmsFixture({ connected: false });
    await driver.activateDriver();
    const start = Date.now();
    let finished = 0;
    void driver.deactivateDriver().then(() => (finished = Date.now() - start));
    await vi.advanceTimersByTimeAsync(1000);
    expect([finished, sent(native, P, start)]).toEqual([900, []]);
  });
});

describe('the reported state', () => {
  it('takes connection and features together, and a lost link as a stopped belt at 0', async () => {
    const { native, driver, notify } = await ftmsFixture({
      state: { speed: 2.345, steps: null, total_distance: 120 },
      features: ['StepCountSupported'],
    });
    const states: Array<Record<string, unknown>> = [];
    driver.state$.subscribe((s) => states.push(s as unknown as Record<string, unknown>));
    // The app's start, taken as started by the belt that runs already.
    await driver.setTargetSpeed(2);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(150);
    // What the service held before the activation moves nothing until the treadmill reports.
    expect(states.at(-1)).toMatchObject({ connected: true, running: false, currentSpeed: 0 });
    await notify({ speed: 2.345, elapsed_time: 1 });
    expect(states.at(-1)).toMatchObject({
      connected: true,
      running: true,
      currentSpeed: 2.35,
      distance: 120,
      distanceSupported: false,
      stepsSupported: false,
    });
    await notify({ steps: 12 });
    expect(states.at(-1)).toMatchObject({ steps: 12, stepsSupported: true });
    native.emit('ftms-device-connection-status-updated-event', false);
    await settle();
    expect(states.at(-1)).toMatchObject({ connected: false, running: false, currentSpeed: 0 });
  });

  it('reports each stop by the safety key, the user or a lost control while walking, a repeated status too, its target 0 by then', async () => {
    const { driver, notify } = await ftmsFixture({ state: { speed: 3, status: { type: 'StartedOrResumedByUser' } } });
    const stops: string[] = [];
    const targetAtStop = () => (driver as unknown as { target(): number }).target();
    driver.externalStops$.subscribe((s) => stops.push(`${s} at ${targetAtStop()}`));
    await driver.activateDriver();
    for (const type of [
      'StoppedBySafetyKey',
      'StoppedBySafetyKey',
      'StartedOrResumedByUser',
      'StoppedOrPausedByUser',
      'TargetSpeedChanged',
      'ControlPermissionLost',
      'SpinDownStatus',
    ] as const) {
      // Past the moment in which a "stopped" status may still answer a stop of the app's.
      await vi.advanceTimersByTimeAsync(3100);
      await driver.setTargetSpeed(3);
      await notify({ status: { type } });
    }
    await driver.setTargetSpeed(0);
    await notify({ status: { type: 'StoppedBySafetyKey' } });
    expect(stops).toEqual([
      'StoppedBySafetyKey at 0',
      'StoppedBySafetyKey at 0',
      'StoppedOrPausedByUser at 0',
      'ControlPermissionLost at 0',
    ]);
  });

  it('a belt that ran and stands without any status is a stop outside the app: no start until asked again', async () => {
    const { native, driver, notify } = await ftmsFixture({
      state: { speed: 3, status: { type: 'StartedOrResumedByUser' } },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((s) => stops.push(s));
    await driver.setTargetSpeed(3);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(500);
    const stopped = Date.now();
    await notify({ speed: 0 });
    await vi.advanceTimersByTimeAsync(5000);
    expect([stops, sent(native, P, stopped)]).toEqual([['belt standing without a stop from the app'], []]);
  });

  it.each([
    ['from a standing belt, standing for the first second', [0, 0, 2]],
    ["asked while the belt still showed its speed from before the app's stop", [3, 3, 0, 0, 2]],
  ])("a start of the app's own that ramps slowly is not a stop: %s", async (_, speeds) => {
    const { driver, notify } = await ftmsFixture({
      state: { speed: speeds[0], status: { type: 'StartedOrResumedByUser' } },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((s) => stops.push(s));
    await driver.activateDriver();
    await driver.stop();
    await driver.setTargetSpeed(2);
    for (const speed of speeds) {
      await vi.advanceTimersByTimeAsync(400);
      await notify({ speed });
    }
    expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([[], 2]);
  });
});

describe('requests in flight', () => {
  it('a stop and a new start while the speed before a start is still written: the old start never goes out, the new speed waits for the old one to be answered, and a stop right after the new start goes out at once', async () => {
    const { native, driver } = await ftmsFixture({ state: { speed: 0 } });
    let answer!: (value: null) => void;
    native.on('ftms_send_set_target_speed', () => new Promise((resolve) => (answer = resolve)));
    await driver.activateDriver();
    await driver.setTargetSpeed(5);
    await vi.advanceTimersByTimeAsync(150);
    const since = Date.now();
    await driver.stop();
    native.answer('ftms_send_set_target_speed', null);
    await driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(100);
    answer(null);
    await vi.advanceTimersByTimeAsync(250);
    // No report has shown the belt moving yet.
    await driver.stop();
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent(native, P, since)).toEqual([
      [0, 'send_stop'],
      [100, 'send_set_target_speed', 2],
      [100, 'send_start'],
      [350, 'send_stop'],
    ]);
  });

  it("the treadmill's answer to the app's stop, arriving after a new start was asked, is no stop", async () => {
    const { native, driver, notify } = await ftmsFixture({ state: { speed: 0 } });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    await driver.activateDriver();
    await driver.setTargetSpeed(3);
    await vi.advanceTimersByTimeAsync(150);
    await notify({ speed: 0 });
    await driver.stop();
    await driver.setTargetSpeed(2);
    await notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
    await vi.advanceTimersByTimeAsync(200);
    expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([[], 2]);
    expect(sent(native, P, 0).filter(([, cmd]) => cmd === 'send_start')).toHaveLength(2);
  });

  // The answer to the app's stop read "stopped by the user" already: the console's status is news all the same.
  it.each([
    ['a stop', 20, true],
    ['a stop', 200, true],
    ['a pause', 20, false],
  ])(
    "after the app's own stop, answered and 4 s old, %s at the console %d ms after a START drops its start",
    async (_, afterMs, stop) => {
      const { native, driver, notify } = await ftmsFixture({ state: { speed: 0 } });
      const stops: string[] = [];
      driver.externalStops$.subscribe((reason) => stops.push(reason));
      await driver.activateDriver();
      await driver.stop();
      await notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
      await vi.advanceTimersByTimeAsync(4000);
      // The speed ahead of the start is answered 300 ms late, as by a treadmill that answers late.
      native.on('ftms_send_set_target_speed', () => sleep(300).then(() => null));
      const pressed = Date.now();
      await driver.setTargetSpeed(3);
      driver.requestStart();
      await vi.advanceTimersByTimeAsync(afterMs);
      await notify({ status: { type: 'StoppedOrPausedByUser', params: stop } });
      await vi.advanceTimersByTimeAsync(2000);
      expect(sent(native, P, pressed).filter(([, cmd]) => cmd === 'send_start')).toEqual([]);
      expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([['StoppedOrPausedByUser'], 0]);
    },
  );

  it('a treadmill that answers a stop with a status while the stop is still being sent: a START right after is not stopped by that status', async () => {
    const { native, service, driver, notify } = await ftmsFixture({
      state: { speed: 3, status: { type: 'StartedOrResumedByUser' } },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    native.on('ftms_send_stop', () => {
      native.emit('ftms-device-state-updated-event', {
        ...service.state.value,
        status: { type: 'StoppedOrPausedByUser', params: true },
      });
      return null;
    });
    await driver.setTargetSpeed(3);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(500);
    await notify({ elapsed_time: 1 });
    await notify({ status: { type: 'ControlPermissionLost' } });
    await driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(1000);
    await notify({ speed: 0 });
    expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([['ControlPermissionLost'], 2]);
  });

  it("a start asked right after a safety-key stop, its target's status still carrying the speed from before: the standing belt's report is no stop", async () => {
    const { native, driver, notify } = await ftmsFixture({
      state: { speed: 3.5, status: { type: 'StartedOrResumedByUser' } },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    await driver.setTargetSpeed(3.5);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(500);
    await notify({ status: { type: 'StoppedBySafetyKey' } });
    await notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
    const asked = Date.now();
    await driver.setTargetSpeed(3.5);
    await vi.advanceTimersByTimeAsync(150);
    await notify({ status: { type: 'TargetSpeedChanged', params: 3.5 } });
    await notify({ status: { type: 'StartedOrResumedByUser' } });
    // The treadmill's data report from between the stop and the start.
    await notify({ speed: 0 });
    await vi.advanceTimersByTimeAsync(500);
    await notify({ speed: 3.5 });
    await vi.advanceTimersByTimeAsync(1000);
    expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([['StoppedBySafetyKey'], 3.5]);
    expect(sent(native, P, asked)).toEqual([
      [100, 'send_set_target_speed', 3.5],
      [100, 'send_start'],
      [650, 'send_set_target_speed', 3.5],
      [1100, 'send_set_target_speed', 3.5],
    ]);
  });

  it('a stop, a start while the belt still shows its old speed, then a stop at the console 4 s later: no start', async () => {
    const { native, driver, notify } = await ftmsFixture({ state: { speed: 0 } });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    await driver.activateDriver();
    await driver.setTargetSpeed(3);
    await vi.advanceTimersByTimeAsync(1000);
    await notify({ speed: 3, status: { type: 'StartedOrResumedByUser' } });
    await vi.advanceTimersByTimeAsync(1000);
    await driver.stop();
    await vi.advanceTimersByTimeAsync(100);
    await driver.setTargetSpeed(2);
    for (let second = 0; second < 4; second++) {
      await vi.advanceTimersByTimeAsync(1000);
      await notify({ speed: 2 });
    }
    const stoppedAtConsole = Date.now();
    await notify({ speed: 0 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent(native, P, stoppedAtConsole).filter(([, cmd]) => cmd !== 'send_stop')).toEqual([]);
    expect(stops).toEqual(['belt standing without a stop from the app']);
  });
});

describe('treadmills that refuse, answer late or report no start', () => {
  /** Active, limit 2, the belt standing; the stops reported and the target. */
  async function limited() {
    const f = await ftmsFixture({ state: { speed: 0, status: { type: 'Reset' } } });
    const stops: string[] = [];
    f.driver.externalStops$.subscribe((reason) => stops.push(reason));
    f.driver.setSpeedLimit(2);
    await f.driver.activateDriver();
    await vi.advanceTimersByTimeAsync(50);
    return { ...f, stops, target: () => (f.driver as unknown as { target(): number }).target() };
  }

  it('a speed refused while standing holds no start back, and goes again with the first report of the belt running at its own speed', async () => {
    const t = await limited();
    t.native.refuse('ftms_send_set_target_speed', 'CONTROL_POINT_REJECTED');
    await t.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(200);
    t.native.answer('ftms_send_set_target_speed', null);
    await t.notify({ status: { type: 'StartedOrResumedByUser' } });
    const above = Date.now();
    await t.notify({ speed: 6 });
    expect(sent(t.native, P, 0).map(([, ...rest]) => rest)).toEqual([
      ['send_set_target_speed', 2],
      ['send_start'],
      ['send_set_target_speed', 2],
    ]);
    expect(sent(t.native, P, above)).toEqual([[0, 'send_set_target_speed', 2]]);
    await t.notify({ speed: 2 });
    await vi.advanceTimersByTimeAsync(5000);
    expect([t.stops, t.target()]).toEqual([[], 2]);
  });

  it('a treadmill that refuses every speed while its belt runs above the limit is stopped at the refusal, with one Warn', async () => {
    const t = await limited();
    t.native.refuse('ftms_send_set_target_speed', 'CONTROL_POINT_REJECTED');
    await t.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(200);
    await t.notify({ status: { type: 'StartedOrResumedByUser' } });
    const above = Date.now();
    await t.notify({ speed: 6 });
    await vi.advanceTimersByTimeAsync(100);
    expect([t.stops, t.target()]).toEqual([[LIMIT_NOT_HELD], 0]);
    // At the next tick's write of the limit.
    expect(sent(t.native, P, above).at(-1)).toEqual([50, 'send_stop']);
    expect(t.native.logged(4)).toEqual([
      'FTMS Treadmill Driver: The treadmill refused the speed of 2 km/h while its belt ran at 6 km/h, above the limit of 2 km/h; belt stopped',
    ]);
  });

  it("a status the treadmill repeats after the app's stop is no data report: the speed from before the stop shows no start", async () => {
    const t = await limited();
    await t.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(300);
    await t.notify({ status: { type: 'StartedOrResumedByUser' } });
    await t.notify({ speed: 2 });
    await vi.advanceTimersByTimeAsync(1500);
    await t.driver.stop();
    await t.notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
    await t.notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
    await vi.advanceTimersByTimeAsync(1);
    const asked = Date.now();
    await t.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(150);
    await t.notify({ status: { type: 'StartedOrResumedByUser' } });
    await vi.advanceTimersByTimeAsync(300);
    expect(sent(t.native, P, asked)).toEqual([
      [49, 'send_set_target_speed', 2],
      [49, 'send_start'],
    ]);
    expect(t.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
  });

  it('a data report of the belt running after the start shows it started, with no "started" status after a "stopped" one', async () => {
    const t = await limited();
    await t.notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
    await t.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(400);
    for (let second = 0; second < 15; second++) {
      await t.notify({ speed: 2, elapsed_time: second });
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect([t.stops, t.target()]).toEqual([[], 2]);
    expect(sent(t.native, P, 0).filter(([, cmd]) => cmd === 'send_stop')).toEqual([]);
  });

  it.each<[string, Partial<FTMSTreadmillState>, string]>([
    [
      'with a "stopped by the user" status',
      { speed: 0, status: { type: 'StoppedOrPausedByUser', params: true } },
      'StoppedOrPausedByUser',
    ],
    ['with no status, only the belt standing', { speed: 0 }, 'belt standing without a stop from the app'],
  ])(
    "a stop at the console 1.7 s after a START that followed the app's stop is taken at once %s, and the next START is written",
    async (_, report, reason) => {
      const t = await limited();
      await t.driver.setTargetSpeed(2);
      await vi.advanceTimersByTimeAsync(300);
      await t.notify({ speed: 2, status: { type: 'StartedOrResumedByUser' } });
      await vi.advanceTimersByTimeAsync(2000);
      // The app's stop, answered by the treadmill; then a START before any report shows the belt standing.
      await t.driver.stop();
      await t.notify({ status: { type: 'StoppedOrPausedByUser', params: true } });
      await vi.advanceTimersByTimeAsync(500);
      await t.driver.setTargetSpeed(2);
      t.driver.requestStart();
      await vi.advanceTimersByTimeAsync(150);
      await t.notify({ status: { type: 'StartedOrResumedByUser' } });
      await vi.advanceTimersByTimeAsync(250);
      await t.notify({ speed: 2, elapsed_time: 5 });
      await vi.advanceTimersByTimeAsync(1000);
      await t.notify({ speed: 2, elapsed_time: 6 });
      await vi.advanceTimersByTimeAsync(300);
      await t.notify(report);
      expect([t.stops, t.target()]).toEqual([[reason], 0]);
      const pressed = Date.now();
      await t.driver.setTargetSpeed(2);
      t.driver.requestStart();
      await vi.advanceTimersByTimeAsync(200);
      expect(sent(t.native, P, pressed).map(([, cmd]) => cmd)).toContain('send_start');
    },
  );
});

// A belt that slows by itself is being stopped or slowed at the treadmill: the app answers it
// with no speed and no start of its own, and stops it only for a stop it shows.
describe('a belt that slows without a request of the app', () => {
  async function walking() {
    const t = await simulatedFtms();
    await t.walk(3);
    // Past the drift rule's quiet time after the start.
    await vi.advanceTimersByTimeAsync(12_000);
    return { ...t, since: Date.now() };
  }

  it('stopped at the console without a status, spinning down at 1 km/h per s: no speed and no start, and once it stands a stop at the treadmill', async () => {
    const t = await walking();
    t.treadmill.stopAtConsole(null, 1);
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.reached(t.since).filter(([, kind]) => kind !== 'stop')).toEqual([]);
    expect([t.stops, t.target()]).toEqual([['belt standing without a stop from the app'], 0]);
  });

  it('slowed at the console: no stop, and once it runs steady at the lower speed the target goes out again', async () => {
    const t = await walking();
    t.treadmill.speedAtConsole(2);
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.reached(t.since)).toEqual([[expect.any(Number), 'speed', 3]]);
    expect([t.stops, t.target(), t.driver.state.currentSpeed]).toEqual([[], 3, 3]);
  });

  it('a START once reports show the belt spinning down from a stop at the console writes the target and the start, and the belt runs on', async () => {
    const t = await walking();
    t.treadmill.stopAtConsole(null, 0.75);
    // One report slower than the walk may be a stale one: the second shows the stop.
    await t.nextReport();
    await t.nextReport();
    const asked = Date.now();
    t.driver.requestStart();
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.reached(asked).slice(0, 2)).toEqual([
      [expect.any(Number), 'speed', 3],
      [expect.any(Number), 'start', undefined],
    ]);
    expect([t.treadmill.moving, t.driver.state.running, t.stops, t.target()]).toEqual([true, true, [], 3]);
  });

  // Walking at 5, the START at 3 comes before any report could show a stop at the console, which
  // the app cannot tell from one that came after it: the stop wins.
  it.each([
    ['0.5 s after a stop at the console', 800, 300],
    ['on a belt that runs on', 800, null],
    ['0.3 s before a stop at the console', 100, 400],
  ] as const)(
    'a START at 3 while walking at 5, %s: no start, the lower target only',
    async (_, startAfterReportMs, stopAfterReportMs) => {
      const t = await simulatedFtms();
      await t.walk(5);
      await vi.advanceTimersByTimeAsync(12_000);
      await t.nextReport();
      const reported = Date.now();
      const start = async () => {
        await t.driver.setTargetSpeed(3);
        t.driver.requestStart();
      };
      const stop = () => t.treadmill.stopAtConsole(null, 1);
      const steps: Array<[number, () => unknown]> = [[startAfterReportMs, start]];
      if (stopAfterReportMs !== null) steps.push([stopAfterReportMs, stop]);
      for (const [at, step] of steps.sort(([a], [b]) => a - b)) {
        await vi.advanceTimersByTimeAsync(reported + at - Date.now());
        await step();
      }
      await vi.advanceTimersByTimeAsync(8000);
      expect(t.reached(reported).filter(([, kind]) => kind === 'start')).toEqual([]);
      expect([t.treadmill.moving, t.target()]).toEqual(stopAfterReportMs !== null ? [false, 0] : [true, 3]);
    },
  );
});

// A new page's driver, after the old page's web process died: the native side wrote the stop,
// not this driver, and what the device service holds is the belt of before that stop.
describe('a fresh driver over a belt the native side halted', () => {
  /**
   * A start at 3, the page lost 2.5 s later (its driver runs nothing more, the native side
   * writes the stop), a fresh service and driver 0.1 s after that. Notes when the fresh driver
   * shows the belt moving.
   */
  async function pageLost(behaviour: Partial<FtmsBehaviour>) {
    const t = await simulatedFtms(behaviour);
    await t.driver.activateDriver();
    await vi.advanceTimersByTimeAsync(300);
    await t.driver.setTargetSpeed(3);
    await vi.advanceTimersByTimeAsync(2500);
    (t.driver as unknown as { stopActivity(): boolean }).stopActivity();
    void t.service.sendStop();
    await vi.advanceTimersByTimeAsync(100);
    const service = new FtmsService();
    await service.init();
    const driver = new FtmsTreadmillDriver(service);
    const shownMoving: number[] = [];
    driver.state$.subscribe((s) => {
      if (s.running || s.currentSpeed > 0) shownMoving.push(Date.now());
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    const activated = Date.now();
    await driver.activateDriver();
    return { ...t, driver, stops, shownMoving, activated };
  }

  it.each([
    ['spinning down at 0.3 km/h per s, reporting every 3.3 s', { slowdownKmhPerS: 0.3, reportEveryMs: 3300 }, 0],
    // The treadmill sends no data while it stands: its held speed is the walk's, after the status.
    [
      'standing after its "stopped" status, its last data the walk, ramping 5 s',
      { dataOnlyMoving: true, stopStatus: true },
      5000,
    ],
  ] as const)(
    '%s: shown standing until a START of its own runs the belt, then walked on',
    async (_, behaviour, ramp) => {
      const p = await pageLost(behaviour);
      await vi.advanceTimersByTimeAsync(3000);
      if (ramp > 0) p.treadmill.rampNextStart(ramp);
      await p.driver.setTargetSpeed(3);
      await vi.advanceTimersByTimeAsync(ramp + 4000);
      const started = p.activated + p.reached(p.activated).find(([, kind]) => kind === 'start')![0];
      expect(p.shownMoving.filter((at) => at <= started + ramp)).toEqual([]);
      expect([p.driver.state.running, p.driver.state.currentSpeed, p.stops]).toEqual([true, 3, []]);
    },
  );
});

// The bound of a limit (3 s and 2 s per km/h above it, from its write) still holds when another
// limit follows: the service lowers the target with each limit, and each is written at once.
describe('limits that follow one another', () => {
  it.each<[string, Partial<FtmsBehaviour>, Array<[atMs: number, limit: number]>, number]>([
    [
      'a belt that comes down 0.1 km/h every 2.5 s from 8: limit 5, then 2 at +8 s: stopped in the first bound of 9 s',
      { slowdownKmhPerS: 0.04 },
      [
        [0, 5],
        [8000, 2],
      ],
      9000,
    ],
    [
      'a treadmill that ignores speeds at 8: the limit lowered by 0.1 every 2.5 s from 7.5 to 5: stopped in the first bound of 4 s',
      { speeds: 'ignores every speed' },
      Array.from({ length: 26 }, (_, n): [number, number] => [n * 2500, (75 - n) / 10]),
      4000,
    ],
  ])('%s', async (_, behaviour, limits, boundMs) => {
    const t = await simulatedFtms(behaviour);
    t.treadmill.takeSpeeds('takes speeds');
    await t.walk(8);
    if (behaviour.speeds) t.treadmill.takeSpeeds(behaviour.speeds);
    const first = Date.now();
    for (const [atMs, limit] of limits) {
      await vi.advanceTimersByTimeAsync(first + atMs - Date.now());
      if (t.stops.length > 0) break;
      t.driver.setSpeedLimit(limit);
      await t.driver.setTargetSpeed(limit);
    }
    await vi.advanceTimersByTimeAsync(Math.max(0, first + 65_000 - Date.now()));
    const stopAt = t.reached(first).find(([, kind]) => kind === 'stop')?.[0];
    // The bound, a tick, and the report the app went by: one report interval late at most.
    expect(stopAt).toBeLessThanOrEqual(boundMs + 1100);
    expect(t.stops).toEqual([LIMIT_NOT_HELD]);
  });
});

describe('a treadmill that answers its writes late', () => {
  it('a START while the speed ahead of a start is still being written is a start of its own, with its whole time', async () => {
    const { native, driver, notify } = await ftmsFixture({ state: { speed: 0 } });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    let answer!: (value: null) => void;
    native.on('ftms_send_set_target_speed', () => new Promise((resolve) => (answer = resolve)));
    await driver.activateDriver();
    await driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(5000);
    driver.requestStart();
    await vi.advanceTimersByTimeAsync(4000);
    native.answer('ftms_send_set_target_speed', null);
    answer(null);
    await vi.advanceTimersByTimeAsync(3000);
    // The start command went out 3 s ago, once: not given up on the first start's clock.
    expect(sent(native, P, 0).filter(([, cmd]) => cmd === 'send_start')).toHaveLength(1);
    expect([stops, (driver as unknown as { target(): number }).target()]).toEqual([[], 2]);
    await notify({ speed: 2 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stops).not.toContain(START_NOT_FOLLOWED);
  });

  it('a speed answered 30 s late holds up no tick: a belt that goes above the limit meanwhile is still stopped in its time', async () => {
    const { native, driver, notify } = await ftmsFixture({
      state: { speed: 3, status: { type: 'StartedOrResumedByUser' } },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    native.on('ftms_send_set_target_speed', () => new Promise((resolve) => setTimeout(() => resolve(null), 30_000)));
    driver.setSpeedLimit(3.5);
    await driver.setTargetSpeed(3);
    await driver.activateDriver();
    // The belt runs steady at 3.6: the drift rule sends 3 again, behind a speed answered 30 s late.
    for (let n = 0; n < 6; n++) {
      await vi.advanceTimersByTimeAsync(1000);
      await notify({ speed: 3.6, elapsed_time: n });
    }
    // Then it runs at 6 (its console, say): 3 s and 2 s for each of the 2.5 km/h above the limit.
    const above = Date.now();
    for (let n = 0; n < 10; n++) {
      await notify({ speed: 6, elapsed_time: 10 + n });
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(stops).toEqual([LIMIT_NOT_HELD]);
    expect(sent(native, P, above).find(([, cmd]) => cmd === 'send_stop')?.[0]).toBeLessThanOrEqual(8100);
  });
});
