import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../testing/fake-native';
import { settle, sent, walkingPadFixture } from '../../testing/device-fixture';
import { simulatedWalkingPad } from '../../testing/simulated-drivers';
import { LIMIT_NOT_HELD, START_NOT_FOLLOWED, START_TIMEOUT_MS } from '../driver';
import { AppQuitService } from '../../app/app-quit-service';
import { appDataFiles } from '../../bridge/app-data-files';
import { Notices } from '../../lib/notices';
import { AppSettingsService } from '../../settings/app-settings-service';
import { WalkingPadTreadmillDriver } from './walking-pad-driver';
import { WalkingPadService } from './walking-pad-service';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

const P = 'walking_pad_';

describe('the control tick', () => {
  it.each([
    ['Quelmo, target 0, resting in Standby: nothing', { status: { mode: 'Standby', belt_state: 'Standby' } }, 0, []],
    [
      'Quelmo, target 0, belt running: a stop at most once per 1000 ms',
      { status: { mode: 'Manual', belt_state: 'Running', speed: 2 } },
      0,
      [
        [100, 'stop_belt'],
        [1200, 'stop_belt'],
        [2300, 'stop_belt'],
      ],
    ],
    [
      'AUTO, in Manual: Automatic at most once per 1000 ms, and nothing else',
      { controlMode: 'AUTO', status: { mode: 'Manual', belt_state: 'Stopped' } },
      2,
      [
        [100, 'set_mode', 'Automatic'],
        [1200, 'set_mode', 'Automatic'],
        [2300, 'set_mode', 'Automatic'],
      ],
    ],
    [
      'AUTO, in Automatic with the belt running and target 0: nothing',
      { controlMode: 'AUTO', status: { mode: 'Automatic', belt_state: 'Running', speed: 3 } },
      0,
      [],
    ],
    [
      'Quelmo, target 2, in Standby: Manual first',
      { status: { mode: 'Standby', belt_state: 'Standby' } },
      2,
      [
        [100, 'set_mode', 'Manual'],
        [1200, 'set_mode', 'Manual'],
        [2300, 'set_mode', 'Manual'],
      ],
    ],
    // The pad remembers 2 km/h: the start runs at it, no speed goes ahead of the start.
    [
      'Quelmo, target 2, in Manual and stopped: a start, its speed 1000 ms later, and no start again while it stays stopped',
      { status: { mode: 'Manual', belt_state: 'Stopped' } },
      2,
      [
        [100, 'start_belt'],
        [1100, 'set_speed', 2],
      ],
    ],
    [
      'not connected: a connect at most once per 3000 ms',
      { connected: false },
      0,
      [
        [100, 'connect'],
        [3200, 'connect'],
      ],
    ],
    ['connected without a status yet: nothing', { status: null }, 2, []],
    [
      'a target beyond the range is held to it',
      { status: { mode: 'Manual', belt_state: 'Running', speed: 3 } },
      12,
      [[100, 'set_speed', 6]],
    ],
    [
      'a target below the range is raised to it',
      { status: { mode: 'Manual', belt_state: 'Running', speed: 3 } },
      0.2,
      [[100, 'set_speed', 0.5]],
    ],
    [
      'with no range known every target is 0',
      { status: { mode: 'Manual', belt_state: 'Stopped' }, range: null },
      2,
      [],
    ],
  ] as const)('%s', async (_, options, target, expected) => {
    const { native, driver } = await walkingPadFixture(options as Parameters<typeof walkingPadFixture>[0]);
    await driver.setTargetSpeed(target);
    const start = Date.now();
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(3250);
    expect(sent(native, P, start).filter(([at]) => at <= 3250)).toEqual(expected);
  });

  it('from Standby to walking: Manual, then once it shows, the start, 1000 ms later the speed and again once it runs', async () => {
    const { native, driver, notify } = await walkingPadFixture({ status: { mode: 'Standby', belt_state: 'Standby' } });
    await driver.setTargetSpeed(2);
    const start = Date.now();
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(150);
    await notify({ mode: 'Manual', belt_state: 'Stopped' });
    await vi.advanceTimersByTimeAsync(1100);
    await notify({ belt_state: 'Running', speed: 2, asked_after_start: true });
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent(native, P, start)).toEqual([
      [100, 'set_mode', 'Manual'],
      [200, 'start_belt'],
      [1200, 'set_speed', 2],
      [1250, 'set_speed', 2],
    ]);
  });

  it('sends each new target at once, within 0.4 km/h too, and the same target again for drift only 10 s after the start', async () => {
    const { native, driver, notify } = await walkingPadFixture({ status: { mode: 'Manual', belt_state: 'Stopped' } });
    await driver.setTargetSpeed(3);
    const start = Date.now();
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(150);
    await notify({ belt_state: 'Running', speed: 3, asked_after_start: true });
    await vi.advanceTimersByTimeAsync(2000);
    await driver.setTargetSpeed(3.3);
    await vi.advanceTimersByTimeAsync(1000);
    await driver.setTargetSpeed(3.5);
    await vi.advanceTimersByTimeAsync(1000);
    // The pad remembers 2 km/h: the speed goes ahead of the start, again once the belt is seen
    // running, and 1000 ms after the start.
    expect(sent(native, P, start)).toEqual([
      [100, 'set_speed', 3],
      [100, 'start_belt'],
      [150, 'set_speed', 3],
      [1100, 'set_speed', 3],
      [2150, 'set_speed', 3.3],
      [3150, 'set_speed', 3.5],
    ]);
    // The belt stays at 3: 3.5 again once 10 s have passed since the start.
    await vi.advanceTimersByTimeAsync(7000);
    expect(sent(native, P, start).slice(6)).toEqual([[10200, 'set_speed', 3.5]]);
  });
});

describe("the app's stop", () => {
  it.each([
    ['in Quelmo mode, before a speed still to follow', 'Quelmo', 'Manual'],
    ['in automatic mode, where the pad runs the belt itself', 'AUTO', 'Automatic'],
  ] as const)('goes out at once %s, and the pad keeps its mode', async (_, controlMode, mode) => {
    const { native, driver } = await walkingPadFixture({
      controlMode,
      status: { mode, belt_state: 'Running', speed: 3 },
    });
    await driver.activateDriver();
    await driver.setTargetSpeed(4);
    await vi.advanceTimersByTimeAsync(150);
    await driver.setTargetSpeed(5);
    await vi.advanceTimersByTimeAsync(120);
    const stopped = Date.now();
    await driver.stop();
    await vi.advanceTimersByTimeAsync(3000);
    // While the belt still shows running, the tick stops it again, once a second.
    const after = sent(native, P, stopped);
    expect([after[0], after.filter(([, cmd]) => cmd !== 'stop_belt')]).toEqual([[0, 'stop_belt'], []]);
  });
});

describe('activation', () => {
  it('deactivation while connected: stop, Standby, 2000 ms, disconnect, then the initial state', async () => {
    const { native, driver, service, notify } = await walkingPadFixture({
      status: { mode: 'Manual', belt_state: 'Running', speed: 2 },
    });
    await driver.activateDriver();
    await driver.activateDriver();
    await settle();
    const states: unknown[] = [];
    driver.state$.subscribe((s) => states.push(s));
    // What the service held before the activation moves nothing until the pad reports the belt
    // moving for a start of the app's.
    expect(states.at(-1)).toMatchObject({ connected: true, running: false, currentSpeed: 0, maxSpeed: 6 });
    await driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(150);
    await notify({ belt_state: 'Running', speed: 2, asked_after_start: true });
    expect(states.at(-1)).toMatchObject({ connected: true, running: true, currentSpeed: 2, maxSpeed: 6 });
    await vi.advanceTimersByTimeAsync(50);
    const start = Date.now();
    const done = driver.deactivateDriver();
    await vi.advanceTimersByTimeAsync(2000);
    native.emit('walking-pad-device-connection-status-updated-event', false);
    await done;
    expect(sent(native, P, start)).toEqual([
      [0, 'stop_belt'],
      [0, 'set_mode', 'Standby'],
      [2000, 'disconnect'],
    ]);
    expect([states.at(-1), service.connected.value]).toEqual([
      expect.objectContaining({ connected: false, maxSpeed: 0 }),
      'DISCONNECTED',
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent(native, P, start)).toHaveLength(3);
  });

  it('deactivation while disconnected sends nothing and takes no time; an inactive driver ignores it', async () => {
    const { native, driver } = await walkingPadFixture({ connected: false });
    await driver.deactivateDriver();
    await driver.activateDriver();
    const start = Date.now();
    await driver.deactivateDriver();
    expect([Date.now() - start, sent(native, P, start)]).toEqual([0, []]);
  });
});

describe('the reported state', () => {
  // A belt the native side just halted may still run down while the statuses show it walking:
  // a pad that runs its own belt shows once it stood and moves again, START or not.
  it('a pad walking in its own automatic mode at the activation shows standing until it stood and walks again', async () => {
    const { driver, notify } = await walkingPadFixture({
      controlMode: 'AUTO',
      status: { mode: 'Automatic', belt_state: 'Running', speed: 3 },
    });
    await driver.setTargetSpeed(3);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(150);
    const shown = [];
    for (const speed of [3, 2.5, 0, 2]) {
      await notify({ belt_state: speed > 0 ? 'Running' : 'Stopped', speed });
      shown.push(driver.state.currentSpeed);
    }
    expect(shown).toEqual([0, 0, 0, 2]);
  });

  it('follows status and range: speed unrounded, range to two decimals, a lost link as stopped at 0', async () => {
    const { native, driver, notify } = await walkingPadFixture({
      status: { mode: 'Manual', belt_state: 'Countdown2', speed: 0 },
      range: { min_speed: 0.505, max_speed: 6.004, min_step: 0.1 },
    });
    const states: unknown[] = [];
    driver.state$.subscribe((s) => states.push(s));
    // A start of the app's, which the pad shows.
    await driver.setTargetSpeed(2.35);
    await driver.activateDriver();
    await vi.advanceTimersByTimeAsync(150);
    const walking = { belt_state: 'Running', speed: 2.35, steps: 40, distance: 30, asked_after_start: true } as const;
    await notify(walking);
    await notify(walking);
    native.emit('walking-pad-status-updated-event', null);
    await settle();
    // The range comes first, then the status held before the activation, which moves nothing;
    // the repeated status changes nothing; the lost link stops the walk (standing at once), then
    // shows itself.
    expect(states.slice(1)).toEqual([
      expect.objectContaining({ connected: false, minSpeed: 0.51, maxSpeed: 6, minSpeedStep: 0.1 }),
      expect.objectContaining({ connected: true, running: false, currentSpeed: 0, stepsSupported: true }),
      expect.objectContaining({ running: true, currentSpeed: 2.35, steps: 40, distance: 30 }),
      expect.objectContaining({ connected: true, running: false, currentSpeed: 0 }),
      expect.objectContaining({ connected: false, running: false, currentSpeed: 0, steps: 0, distance: 0 }),
    ]);
  });

  it('reports a belt stopped at the treadmill and a lost link while walking, its target 0 by then, but not its own stop', async () => {
    const { driver, notify } = await walkingPadFixture({ status: { mode: 'Manual', belt_state: 'Running', speed: 3 } });
    const stops: string[] = [];
    const target = () => (driver as unknown as { target(): number }).target();
    driver.externalStops$.subscribe((s) => stops.push(`${s} at ${target()}`));
    await driver.setTargetSpeed(3);
    await driver.activateDriver();
    await notify({ belt_state: 'Stopped', speed: 0 });
    await driver.setTargetSpeed(3);
    await notify({ belt_state: 'Running', speed: 3 });
    await notify(null);
    await driver.setTargetSpeed(3);
    await notify({ mode: 'Manual', belt_state: 'Running', speed: 3 });
    await driver.setTargetSpeed(0);
    await vi.advanceTimersByTimeAsync(150);
    await notify({ belt_state: 'Stopped', speed: 0 });
    expect(stops).toEqual(['belt Stopped, mode Manual at 0', 'link lost at 0']);
  });
});

describe('a stop at the pad after a mode frame of the app', () => {
  it.each([
    ["the pad's mode button pressed while walking", 'Quelmo'],
    ['the automatic mode chosen in the settings while walking', 'AUTO'],
  ] as const)('%s, then a stop at the pad: a stop outside the app, and no start', async (_, controlMode) => {
    const { native, driver, notify, settings } = await walkingPadFixture({
      status: { mode: 'Manual', belt_state: 'Stopped' },
    });
    const stops: string[] = [];
    driver.externalStops$.subscribe((reason) => stops.push(reason));
    await driver.activateDriver();
    await driver.setTargetSpeed(3);
    await vi.advanceTimersByTimeAsync(1200);
    await notify({ belt_state: 'Running', speed: 3, last_set_speed: 3, asked_after_start: true });
    settings.updateSettings({ walkingPad_controlMode: controlMode });
    if (controlMode === 'Quelmo') await notify({ mode: 'Automatic' });
    await vi.advanceTimersByTimeAsync(1500);
    // The app writes its mode: Manual back after the button, Automatic for the setting.
    const mode = controlMode === 'Quelmo' ? 'Manual' : 'Automatic';
    expect(sent(native, P, 0).filter(([, cmd]) => cmd === 'set_mode')).toContainEqual([
      expect.any(Number),
      'set_mode',
      mode,
    ]);
    await notify({ mode });
    const stopped = Date.now();
    await notify({ belt_state: 'Stopped', speed: 0 });
    settings.updateSettings({ walkingPad_controlMode: 'Quelmo' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(sent(native, P, stopped).filter(([, cmd]) => cmd === 'start_belt' || cmd === 'set_speed')).toEqual([]);
    expect([stops.length, (driver as unknown as { target(): number }).target()]).toEqual([1, 0]);
  });
});

// A pad answers its status requests late and in order, and may show its start a second or more
// after the frame: only a status asked after the start frame went out says anything of the start,
// and only a belt seen counting down or moving after it, then standing, was stopped at the pad.
describe('a start the pad shows late, or not at all', () => {
  async function starting() {
    const f = await walkingPadFixture({ status: { mode: 'Manual', belt_state: 'Stopped' } });
    const stops: string[] = [];
    f.driver.externalStops$.subscribe((reason) => stops.push(reason));
    await f.driver.activateDriver();
    await f.driver.setTargetSpeed(2);
    await vi.advanceTimersByTimeAsync(150);
    const target = () => (f.driver as unknown as { target(): number }).target();
    return { ...f, stops, target };
  }

  it('a pad standing in every status for 3 s after its start, asked before it or after, then counting down and running, starts and keeps running', async () => {
    const { driver, notify, stops, target } = await starting();
    await notify({ belt_state: 'Running', speed: 3, asked_after_start: false });
    await notify({ belt_state: 'Stopped', speed: 0, asked_after_start: false });
    for (let n = 0; n < 4; n++) {
      await vi.advanceTimersByTimeAsync(750);
      await notify({ belt_state: 'Stopped', asked_after_start: true });
    }
    await notify({ belt_state: 'Countdown3' });
    await vi.advanceTimersByTimeAsync(750);
    await notify({ belt_state: 'Running', speed: 2 });
    await vi.advanceTimersByTimeAsync(3000);
    expect([stops, target(), driver.state.running]).toEqual([[], 2, true]);
  });

  it('a belt seen counting down after the start, then standing, was stopped at the pad', async () => {
    const { notify, stops, target } = await starting();
    await notify({ belt_state: 'Countdown3', asked_after_start: true });
    await vi.advanceTimersByTimeAsync(750);
    await notify({ belt_state: 'Stopped' });
    expect([stops, target()]).toEqual([['belt Stopped, mode Manual'], 0]);
  });

  it('a pad that shows nothing of its start: a START writes it again, and 10 s after the last start it is given up', async () => {
    const { native, driver, notify, stops, target } = await starting();
    await notify({ belt_state: 'Stopped', asked_after_start: true });
    await vi.advanceTimersByTimeAsync(1850);
    const pressed = Date.now();
    driver.requestStart();
    await vi.advanceTimersByTimeAsync(200);
    expect(sent(native, P, pressed).map(([, cmd]) => cmd)).toContain('start_belt');
    await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS - 500);
    expect([stops, target()]).toEqual([[], 2]);
    await vi.advanceTimersByTimeAsync(500);
    expect([stops, target()]).toEqual([[START_NOT_FOLLOWED], 0]);
  });
});

// A pad that takes a speed or a start while its belt spins down from its own stop button runs on
// at it: a belt that slows by itself is never answered with either, and a START asked then writes
// its start, which runs the belt on.
describe("the pad's own stop button, its belt spinning down still showing Running", () => {
  async function walkingThenStopped(kmhPerS: number) {
    const p = await simulatedWalkingPad({ runsOnAt: ['speed', 'start'] });
    await p.walk(3);
    // Past the drift rule's quiet time after the start.
    await vi.advanceTimersByTimeAsync(12_000);
    const pressed = Date.now();
    p.treadmill.stopAtConsole(null, kmhPerS);
    return { ...p, pressed };
  }

  it.each([1, 3])('at %d km/h per s: no speed and no start, and once it stands a stop at the pad', async (kmhPerS) => {
    const p = await walkingThenStopped(kmhPerS);
    await vi.advanceTimersByTimeAsync(3000 / kmhPerS + 3000);
    expect(p.reached(p.pressed).filter(([, kind]) => kind === 'speed' || kind === 'start')).toEqual([]);
    expect([p.treadmill.moving, p.stops, p.target()]).toEqual([false, ['belt Stopped, mode Manual'], 0]);
  });

  it('a START once statuses show it slowing writes its start, and the belt runs on', async () => {
    const p = await walkingThenStopped(1);
    // One status slower than the walk may be a stale one: the second shows the stop.
    await p.nextReport();
    await p.nextReport();
    const asked = Date.now();
    p.driver.requestStart();
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.reached(asked).map(([, kind]) => kind)).toContain('start');
    expect([p.treadmill.moving, p.driver.state.running, p.stops, p.target()]).toEqual([true, true, [], 3]);
  });

  // Walking at 5, the START at 2.5 comes before any status could show a stop at the pad's button,
  // which the app cannot tell from one that came after it: the stop wins.
  it.each([
    ['0.45 s after the stop button', 650, 200],
    ['on a belt that runs on', 650, null],
    ['0.2 s before the stop button', 50, 250],
  ] as const)(
    'a START at 2.5 while walking at 5, %s: no start, the lower target only',
    async (_, startAfterStatusMs, stopAfterStatusMs) => {
      const p = await simulatedWalkingPad({ runsOnAt: ['start'] });
      await p.walk(5);
      await vi.advanceTimersByTimeAsync(12_000);
      await p.nextReport();
      const reported = Date.now();
      const start = async () => {
        await p.driver.setTargetSpeed(2.5);
        p.driver.requestStart();
      };
      const stop = () => p.treadmill.stopAtConsole(null, 1);
      const steps: Array<[number, () => unknown]> = [[startAfterStatusMs, start]];
      if (stopAfterStatusMs !== null) steps.push([stopAfterStatusMs, stop]);
      for (const [at, step] of steps.sort(([a], [b]) => a - b)) {
        await vi.advanceTimersByTimeAsync(reported + at - Date.now());
        await step();
      }
      await vi.advanceTimersByTimeAsync(8000);
      expect(p.reached(reported).filter(([, kind]) => kind === 'start')).toEqual([]);
      expect([p.treadmill.moving, p.target()]).toEqual(stopAfterStatusMs !== null ? [false, 0] : [true, 2.5]);
    },
  );
});

// A new page's driver, after the old page's web process died: the native side wrote the stop
// frame, not this driver, and statuses asked before it still come, late.
it('a fresh driver over a pad the native side halted, its statuses 1 s late: shown standing until a START of its own shows, then walked on', async () => {
  const p = await simulatedWalkingPad({ answerMs: 1000 });
  await p.walk(3);
  await vi.advanceTimersByTimeAsync(2000);
  // The lost page runs nothing more.
  (p.driver as unknown as { stopActivity(): boolean }).stopActivity();
  void p.service.stopBelt();
  await vi.advanceTimersByTimeAsync(100);
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  const service = new WalkingPadService();
  await service.init();
  const driver = new WalkingPadTreadmillDriver(service, settings);
  const shownMoving: number[] = [];
  driver.state$.subscribe((s) => {
    if (s.running || s.currentSpeed > 0) shownMoving.push(Date.now());
  });
  const activated = Date.now();
  await driver.activateDriver();
  await vi.advanceTimersByTimeAsync(3000);
  await driver.setTargetSpeed(3);
  await vi.advanceTimersByTimeAsync(5000);
  const started = activated + p.reached(activated).find(([, kind]) => kind === 'start')![0];
  // A status asked after the start's frame comes a second late at the soonest.
  expect(shownMoving.filter((at) => at < started + 1000)).toEqual([]);
  expect([driver.state.running, driver.state.currentSpeed]).toEqual([true, 3]);
});

it('a pad that ignores speeds, walking at 6: limit 5, then 4 two seconds later: stopped in the first bound of 5 s', async () => {
  const p = await simulatedWalkingPad();
  await p.walk(6);
  p.treadmill.ignoreSpeeds();
  const first = Date.now();
  for (const limit of [5, 4]) {
    p.driver.setSpeedLimit(limit);
    await p.driver.setTargetSpeed(limit);
    await vi.advanceTimersByTimeAsync(2000);
  }
  await vi.advanceTimersByTimeAsync(10_000);
  // The bound, a tick, and the status the app went by: one status interval late at most.
  expect(sent(p.native, P, first).find(([, cmd]) => cmd === 'stop_belt')?.[0]).toBeLessThanOrEqual(5850);
  expect(p.stops).toEqual([LIMIT_NOT_HELD]);
});

it("the pad's mode button pressed 0.2 s before a START, its statuses 1 s late: the app's Manual is followed by the start, and the belt runs", async () => {
  const p = await simulatedWalkingPad({ answerMs: 1000 });
  await p.driver.activateDriver();
  await vi.advanceTimersByTimeAsync(3000);
  await p.nextReport();
  p.treadmill.modeButton();
  await vi.advanceTimersByTimeAsync(200);
  const asked = Date.now();
  await p.driver.setTargetSpeed(2);
  await vi.advanceTimersByTimeAsync(8000);
  const received = p.reached(asked).map(([, kind]) => kind);
  expect(received.lastIndexOf('start')).toBeGreaterThan(received.indexOf('mode'));
  expect([p.treadmill.moving, p.driver.state.running, p.stops, p.target()]).toEqual([true, true, [], 2]);
});
