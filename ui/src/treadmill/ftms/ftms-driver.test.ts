import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../testing/fake-native';
import { ftmsFixture, sent, settle } from '../../testing/device-fixture';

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

  it('after a start sends no further target for 10 s, even while the belt is slower', async () => {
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
    ]);
    await vi.advanceTimersByTimeAsync(300);
    expect(sent(native, P, start).slice(3)).toEqual([[10200, 'send_set_target_speed', 2]]);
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
    await driver.activateDriver();
    // What the service held before the activation moves nothing until the treadmill reports.
    expect(states.at(-1)).toMatchObject({ connected: true, running: false, currentSpeed: 0 });
    await notify({ speed: 2.345 });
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

  it('reports a stop by the safety key, the user or a lost control while walking, only as a new status, its target 0 by then', async () => {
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
      await driver.setTargetSpeed(3);
      await notify({ status: { type } });
    }
    await driver.setTargetSpeed(0);
    await notify({ status: { type: 'StoppedBySafetyKey' } });
    expect(stops).toEqual(['StoppedBySafetyKey at 0', 'StoppedOrPausedByUser at 0', 'ControlPermissionLost at 0']);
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
  it('a stop and a new start while the speed before a start is still written: the old start never goes out, and a stop right after the new one goes out at once', async () => {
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
      [50, 'send_set_target_speed', 2],
      [50, 'send_start'],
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
