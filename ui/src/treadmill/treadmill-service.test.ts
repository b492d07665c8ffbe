import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import type { AppSettings } from '../settings/app-settings';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import { RecordingStats } from '../stats/stats-reports';
import { DRIVER_STATE, FakeDriver } from '../testing/fake-driver';
import { FakeNative } from '../testing/fake-native';
import { type DriverState, LIMIT_NOT_HELD, START_NOT_FOLLOWED } from './driver';
import { type TreadmillState, TreadmillService } from './treadmill-service';

let native: FakeNative;
let settings: AppSettingsService;
let stats: RecordingStats;
let journal: string[];
let walkingPad: FakeDriver;
let ftms: FakeDriver;
let virtuals: FakeDriver[];
let service: TreadmillService;
let states: TreadmillState[];

async function setup(stored: Partial<AppSettings> = {}) {
  native = new FakeNative().install();
  settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings(stored);
  stats = new RecordingStats();
  journal = [];
  walkingPad = new FakeDriver('WALKINGPAD', journal);
  ftms = new FakeDriver('FTMS', journal);
  virtuals = [];
  service = new TreadmillService(settings, stats, {
    walkingPad,
    ftms,
    newVirtual: () => {
      const driver = new FakeDriver('VIRTUAL', journal);
      virtuals.push(driver);
      return driver;
    },
  });
  states = [];
  service.state$.subscribe((s) => states.push(s));
  await service.init();
  await settle();
}

const settle = () => vi.advanceTimersByTimeAsync(0);

async function report(driver: FakeDriver, state: Partial<DriverState>) {
  driver.state.next({ ...DRIVER_STATE, ...state });
  await settle();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

describe('the driver from the settings', () => {
  it('"VIRTUAL" activates a virtual driver during init; a second one replaces it in turn', async () => {
    await setup({ driver: 'VIRTUAL' });
    expect(journal).toEqual(['VIRTUAL.activate begins', 'VIRTUAL.activate ends']);
    service.setDriver(service.driverFor('VIRTUAL'));
    await settle();
    expect(virtuals).toHaveLength(2);
    expect(journal.slice(2)).toEqual([
      'VIRTUAL.deactivate begins',
      'VIRTUAL.deactivate ends',
      'VIRTUAL.activate begins',
      'VIRTUAL.activate ends',
    ]);
  });

  it('"WALKINGPAD" activates the WalkingPad driver during init; "NONE" gives no driver', async () => {
    await setup({ driver: 'WALKINGPAD', treadmill_default_userSpeedLimit: 5 });
    expect([journal, service.activeDriver]).toEqual([
      ['WALKINGPAD.activate begins', 'WALKINGPAD.activate ends'],
      walkingPad,
    ]);
    settings.updateSettings({ driver: 'NONE' });
    await settle();
    expect([service.activeDriver, settings.state.driver]).toEqual([null, 'NONE']);
    expect(service.state).toMatchObject({ connected: false, targetSpeed: 0, userSpeedLimit: 5 });
    expect(stats.reports.at(-1)).toEqual(['speed', 0]);
  });

  it("follows a change of the setting; storing the active driver's id again does nothing", async () => {
    await setup({ driver: 'WALKINGPAD' });
    service.setDriver(walkingPad);
    await settle();
    settings.updateSettings({ driver: 'WALKINGPAD', units: 'IMPERIAL' });
    settings.updateSettings({ driver: 'FTMS' });
    await settle();
    expect(journal).toEqual([
      'WALKINGPAD.activate begins',
      'WALKINGPAD.activate ends',
      'WALKINGPAD.deactivate begins',
      'WALKINGPAD.deactivate ends',
      'FTMS.activate begins',
      'FTMS.activate ends',
    ]);
  });
});

describe('switching drivers', () => {
  it('runs one change at a time: A to B to C gives A.deactivate, B.activate, B.deactivate, C.activate', async () => {
    await setup({ driver: 'NONE' });
    const [a, b, c] = [walkingPad, ftms, new FakeDriver('VIRTUAL', journal)];
    for (const driver of [a, b, c]) driver.deferred = true;
    service.setDriver(a);
    await settle();
    a.release();
    await settle();
    journal.length = 0;
    service.setDriver(b);
    service.setDriver(c);
    for (const step of [a, b, b, c]) {
      await settle();
      step.release();
    }
    await settle();
    expect(journal).toEqual([
      'WALKINGPAD.deactivate begins',
      'WALKINGPAD.deactivate ends',
      'FTMS.activate begins',
      'FTMS.activate ends',
      'FTMS.deactivate begins',
      'FTMS.deactivate ends',
      'VIRTUAL.activate begins',
      'VIRTUAL.activate ends',
    ]);
  });

  it('starts the new driver with target 0, handed at once, before the old one has let go', async () => {
    await setup({ driver: 'WALKINGPAD' });
    service.setDriver(walkingPad);
    await report(walkingPad, { maxSpeed: 6 });
    service.requestTarget(3);
    await settle();
    walkingPad.deferred = true;
    settings.updateSettings({ driver: 'FTMS' });
    await settle();
    expect([ftms.targets, service.state.targetSpeed]).toEqual([[0], 0]);
    expect(journal.at(-1)).toBe('WALKINGPAD.deactivate begins');
    walkingPad.release();
    await settle();
    expect(journal.slice(-2)).toEqual(['FTMS.activate begins', 'FTMS.activate ends']);
  });

  it('a reconnection (none, then the same driver) brings the target back to 0', async () => {
    await setup({ driver: 'FTMS' });
    service.setDriver(ftms);
    await report(ftms, { maxSpeed: 6 });
    service.requestTarget(4);
    service.setDriver(null);
    await vi.advanceTimersByTimeAsync(1000);
    service.setDriver(ftms);
    await settle();
    expect([ftms.targets.at(-1), service.state.targetSpeed, settings.state.driver]).toEqual([0, 0, 'FTMS']);
  });
});

describe('the limit rule', () => {
  it.each([
    ['a stored 0 becomes the device maximum', 0, undefined, 6, 6, 6],
    ['a stored limit above the maximum becomes it, and the target with it', 8, 7, 6, 6, 6],
    ['a stored limit within the maximum stays', 4, undefined, 6, 4, 4],
    ['a stored limit below the minimum becomes it', 0.3, undefined, 6, 0.5, 0.5],
  ])('%s', async (_, stored, target, max, limit, storedAfter) => {
    await setup({ driver: 'FTMS', treadmill_default_userSpeedLimit: stored });
    service.setDriver(ftms);
    await settle();
    if (target !== undefined) {
      // Walking on a treadmill of a wider range first, which then reports a lower maximum.
      await report(ftms, { maxSpeed: 10 });
      service.requestTarget(target);
    }
    await report(ftms, { maxSpeed: max });
    expect(service.state.userSpeedLimit).toBe(limit);
    expect(settings.state.treadmill_default_userSpeedLimit).toBe(storedAfter);
    if (target !== undefined) expect(service.state.targetSpeed).toBe(limit);
  });

  it('takes the stored limit while the device reports no maximum', async () => {
    await setup({ driver: 'FTMS', treadmill_default_userSpeedLimit: 4 });
    service.setDriver(ftms);
    await report(ftms, { maxSpeed: 0 });
    await report(ftms, { maxSpeed: 6 });
    expect(states.slice(-2).map((s) => [s.userSpeedLimit, s.deviceSpeedRange.max])).toEqual([
      [4, 0],
      [4, 6],
    ]);
  });

  it.each([
    ['a limit above the maximum is held to it', { max: 6, target: 0, limit: 10 }, { limit: 6, target: 0, stored: 6 }],
    [
      'a lower limit takes the target down with it',
      { max: 6, target: 5, limit: 4 },
      { limit: 4, target: 4, stored: 4 },
    ],
    [
      'a negative limit is the device minimum',
      { max: 6, target: 3, limit: -2 },
      { limit: 0.5, target: 0.5, stored: 0.5 },
    ],
    [
      'a limit is kept on the 0.01 km/h grid',
      { max: 6, target: 0, limit: 3.333 },
      { limit: 3.33, target: 0, stored: 3.33 },
    ],
    [
      'without a known maximum the limit is kept as asked, not 0',
      { max: 0, target: 0, limit: 5 },
      { limit: 5, target: 0, stored: 5 },
    ],
  ])('setSpeedLimit: %s', async (_, given, expected) => {
    await setup({ driver: 'FTMS', treadmill_default_userSpeedLimit: 6 });
    service.setDriver(ftms);
    await report(ftms, { maxSpeed: given.max });
    service.requestTarget(given.target);
    service.requestLimit(given.limit);
    const { userSpeedLimit, targetSpeed } = service.state;
    expect({
      limit: userSpeedLimit,
      target: targetSpeed,
      stored: settings.state.treadmill_default_userSpeedLimit,
    }).toEqual(expected);
  });

  it.each([0, -5, 0.001, 1e-9, -0])(
    'a limit of %d asked before the range is known is the lowest one, and the device minimum once known, never "none"',
    async (asked) => {
      await setup({ driver: 'FTMS' });
      service.setDriver(ftms);
      await settle();
      service.requestLimit(asked);
      const before = [service.state.userSpeedLimit, settings.state.treadmill_default_userSpeedLimit];
      await report(ftms, { maxSpeed: 6 });
      service.requestTarget(99);
      expect({
        before,
        after: [service.state.userSpeedLimit, settings.state.treadmill_default_userSpeedLimit],
        target: service.state.targetSpeed,
      }).toEqual({ before: [0.01, 0.01], after: [0.5, 0.5], target: 0.5 });
    },
  );

  it('applies a limit set before the maximum was known once it is', async () => {
    await setup({ driver: 'FTMS' });
    service.setDriver(ftms);
    await settle();
    service.requestLimit(5);
    await report(ftms, { maxSpeed: 6 });
    expect([service.state.userSpeedLimit, settings.state.treadmill_default_userSpeedLimit]).toEqual([5, 5]);
  });

  it.each([
    [-1, 0],
    [9, 6],
    [2.25, 2.25],
  ])('setTargetSpeed(%d) with the limit at 6 gives %d', async (asked, target) => {
    await setup({ driver: 'FTMS' });
    service.setDriver(ftms);
    await report(ftms, { maxSpeed: 6 });
    service.requestTarget(asked);
    expect(service.state.targetSpeed).toBe(target);
    const count = states.length;
    service.requestTarget(target);
    expect(states.length).toBe(count);
  });
});

describe('driver states', () => {
  beforeEach(async () => {
    await setup({ driver: 'VIRTUAL' });
    stats.reports.length = 0;
  });

  it("reports the device's own distance and steps only while walking; an equal state is not published again", async () => {
    const driver = virtuals[0];
    await report(driver, { running: true, currentSpeed: 0, distance: 5, steps: 7 });
    await report(driver, { connected: false, running: true, currentSpeed: 2, distance: 5, steps: 7 });
    await report(driver, { running: true, currentSpeed: 2, distance: 5, steps: 7 });
    const count = states.length;
    await report(driver, { running: true, currentSpeed: 2, distance: 5, steps: 7 });
    expect(stats.reports).toEqual([
      ['speed', 0],
      ['speed', 2],
      ['speed', 2],
      ['distance', 5],
      ['steps', 7],
      ['speed', 2],
      ['distance', 5],
      ['steps', 7],
    ]);
    expect(states.length).toBe(count);
  });

  it.each([
    ['1000 ms at 3.6 km/h add 1 m', 1000, 1],
    ['a gap of exactly 10000 ms still adds', 10_000, 10],
    ['a gap of 10001 ms starts the estimate again', 10_001, 0],
  ])('distance estimate: %s', async (_, gap, metres) => {
    const driver = virtuals[0];
    const walking = { running: true, currentSpeed: 3.6, distanceSupported: false, stepsSupported: false };
    await report(driver, walking);
    stats.reports.length = 0;
    vi.setSystemTime(Date.now() + gap);
    await report(driver, walking);
    expect(stats.reports.find(([kind]) => kind === 'distance')![1]).toBeCloseTo(metres, 9);
  });

  it('counts a steady walk that reports no new state, on a 1 s timer', async () => {
    const driver = virtuals[0];
    await report(driver, { running: true, currentSpeed: 3.6, distanceSupported: false, stepsSupported: false });
    stats.reports.length = 0;
    await vi.advanceTimersByTimeAsync(30_000);
    const distances = stats.reports.filter(([kind]) => kind === 'distance').map(([, d]) => d);
    expect(distances.at(-1)).toBeCloseTo(30, 6);
  });

  it.each([
    ['StoppedBySafetyKey', 'The treadmill was stopped outside the app (StoppedBySafetyKey); target speed set to 0'],
    [START_NOT_FOLLOWED, 'The treadmill did not start within 10 s; target speed set to 0'],
  ])('a stop the app did not ask for (%s) sets the target to 0, once, with an Info line', async (reason, line) => {
    const driver = virtuals[0];
    await report(driver, { maxSpeed: 10, running: true, currentSpeed: 3 });
    service.requestTarget(3);
    driver.stops.next(reason);
    driver.stops.next(reason);
    await settle();
    expect([service.state.targetSpeed, driver.targets.at(-1)]).toEqual([0, 0]);
    expect(native.logged(3)).toEqual([line]);
  });

  it('a treadmill that goes with its range first (FTMS) is a lost link all the same: the target is 0, said once', async () => {
    const driver = virtuals[0];
    await report(driver, { maxSpeed: 10, running: true, currentSpeed: 3 });
    service.requestTarget(3);
    await report(driver, { maxSpeed: 0, running: true, currentSpeed: 3 });
    await report(driver, { maxSpeed: 0, connected: false });
    driver.stops.next('link lost');
    await settle();
    expect(service.state.targetSpeed).toBe(0);
    expect(native.logged(3)).toEqual(['The treadmill was stopped outside the app (link lost); target speed set to 0']);
  });

  it("the driver's own stop of a belt that would not come down to the limit sets the target to 0 with no line of the service's", async () => {
    const driver = virtuals[0];
    await report(driver, { maxSpeed: 10, running: true, currentSpeed: 3 });
    service.requestTarget(3);
    driver.stops.next(LIMIT_NOT_HELD);
    await settle();
    expect(service.state.targetSpeed).toBe(0);
    expect(native.logged().filter((line) => !line.startsWith('Refused'))).toEqual([]);
  });

  it("a START is a start request for the driver once its target is taken; the limit in force is the driver's", async () => {
    const driver = virtuals[0];
    service.requestStart(2);
    expect(driver.startRequests).toBe(0); // nothing connected: no target
    await report(driver, { maxSpeed: 10 });
    service.requestLimit(4);
    service.requestStart(2);
    service.requestStart(2);
    expect([service.state.targetSpeed, driver.startRequests, driver.limits.at(-1)]).toEqual([2, 2, 4]);
  });
});

describe('the one guard', () => {
  beforeEach(async () => {
    await setup({ driver: 'FTMS', treadmill_default_userSpeedLimit: 5 });
    service.setDriver(ftms);
    await settle();
  });

  // The FTMS fake's range is 0.5 to 6 km/h and the limit 5, unless the row reports otherwise.
  it.each<[string, Partial<DriverState>, (s: TreadmillService) => void, number]>([
    ['a start while disconnected is refused', { connected: false }, (s) => s.requestTarget(3), 0],
    ['a start before the range is known is refused', { maxSpeed: 0 }, (s) => s.requestTarget(3), 0],
    ['a step up while disconnected is refused', { connected: false }, (s) => s.requestStep('up', 'METRIC', 0.5), 0],
    ['a slow-down at 0 stays 0', {}, (s) => s.requestStep('down', 'METRIC', 0.5), 0],
    ['a step up starts no standing belt', {}, (s) => s.requestStep('up', 'METRIC', 0.5), 0],
    ['a speed of 0.001 is the device minimum', {}, (s) => s.requestTarget(0.001), 0.5],
    ['the range first, then the limit', {}, (s) => s.requestTarget(99), 5],
    ['on the 0.01 km/h grid', {}, (s) => s.requestTarget(3.456), 3.46],
    ['NaN is refused', {}, (s) => s.requestTarget(Number.NaN), 0],
  ])('%s', async (_, device, request, target) => {
    await report(ftms, device);
    request(service);
    await settle();
    expect([service.state.targetSpeed, ftms.targets.at(-1)]).toEqual([target, target]);
  });

  it('a lost link or range takes a target above 0 back to 0', async () => {
    for (const lost of [{ connected: false }, { maxSpeed: 0 }]) {
      await report(ftms, {});
      service.requestTarget(3);
      await report(ftms, lost);
      expect(service.state.targetSpeed).toBe(0);
    }
  });

  it('a stop reaches the driver also when the target is 0 already, and wins over the target', async () => {
    await report(ftms, {});
    service.requestTarget(3);
    for (const stop of [() => service.requestStop(), () => service.requestTarget(-1), () => service.requestStop()])
      stop();
    await settle();
    expect([service.state.targetSpeed, ftms.targets.at(-1), ftms.stopRequests]).toEqual([0, 0, 3]);
  });

  // A close request's quit tasks may take seconds while the game still streams its Speed: from
  // the halt on, nothing but stops until the way out ends.
  it('from the halt of a way out no start and no target above 0 is taken from anyone, until it ends', async () => {
    await report(ftms, {});
    service.requestTarget(3);
    service.haltForWayOut();
    expect([service.state.targetSpeed, ftms.stopRequests]).toEqual([0, 1]);
    service.requestTarget(2);
    service.requestStart(2);
    service.requestStep('up', 'METRIC', 0.5);
    service.requestLimit(4);
    await settle();
    expect([service.state.targetSpeed, ftms.targets.at(-1), ftms.startRequests, service.state.userSpeedLimit]).toEqual([
      0, 0, 0, 4,
    ]);
    service.wayOutEnded();
    service.requestStart(2);
    await settle();
    expect([service.state.targetSpeed, ftms.startRequests]).toEqual([2, 1]);
  });

  it('a statistics reset stops the belt, resets, and takes the driver away for 1000 ms; a driver chosen meanwhile stays', async () => {
    await report(ftms, {});
    service.requestTarget(3);
    const reset = service.resetStatistics();
    expect([ftms.stopRequests, stats.resets, service.activeDriver]).toEqual([1, 1, null]);
    await vi.advanceTimersByTimeAsync(999);
    expect(service.activeDriver).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await reset;
    expect([service.activeDriver, service.state.targetSpeed, ftms.targets.at(-1), settings.state.driver]).toEqual([
      ftms,
      0,
      0,
      'FTMS',
    ]);

    const meanwhile = service.resetStatistics();
    settings.updateSettings({ driver: 'WALKINGPAD' });
    await vi.advanceTimersByTimeAsync(1000);
    await meanwhile;
    expect(service.activeDriver).toBe(walkingPad);
  });
});
