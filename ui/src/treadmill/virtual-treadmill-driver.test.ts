import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppQuitService } from '../app/app-quit-service';
import { appDataFiles } from '../bridge/app-data-files';
import { Notices } from '../lib/notices';
import { AppSettingsService } from '../settings/app-settings-service';
import { StatsService } from '../stats/stats-service';
import { FakeNative } from '../testing/fake-native';
import type { DriverState } from './driver';
import { TreadmillService } from './treadmill-service';
import { VirtualTreadmillDriver } from './virtual-treadmill-driver';

let driver: VirtualTreadmillDriver;
let states: DriverState[];

beforeEach(() => {
  vi.useFakeTimers();
  driver = new VirtualTreadmillDriver();
  states = [];
  driver.state$.subscribe((s) => states.push(s));
});
afterEach(() => vi.useRealTimers());

/** The speed after each of `n` steps. */
async function speeds(n: number): Promise<number[]> {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    await vi.advanceTimersByTimeAsync(200);
    out.push(states.at(-1)!.currentSpeed);
  }
  return out;
}

async function runTo(target: number) {
  await driver.setTargetSpeed(target);
  await vi.advanceTimersByTimeAsync(500);
}

describe('VirtualTreadmillDriver', () => {
  it('speeds up to 2 from standstill and settles at 1.98', async () => {
    await runTo(2);
    await driver.activateDriver();
    expect(await speeds(22)).toEqual([
      0.4, 0.72, 0.98, 1.18, 1.34, 1.47, 1.58, 1.66, 1.73, 1.78, 1.82, 1.86, 1.89, 1.91, 1.93, 1.94, 1.95, 1.96, 1.97,
      1.98, 1.98, 1.98,
    ]);
    expect(states.at(-1)).toMatchObject({ connected: true, running: true });
  });

  it('slows from 2 to 0 and restarts distance and steps at the stop', async () => {
    const internal = driver as unknown as { update(name: string, patch: Partial<DriverState>): void };
    internal.update('test', { connected: true, running: true, currentSpeed: 2, distance: 50, steps: 70 });
    await driver.activateDriver();
    expect(await speeds(12)).toEqual([1.6, 1.28, 1.02, 0.82, 0.66, 0.53, 0.42, 0.34, 0.27, 0.22, 0, 0]);
    expect(states.at(-1)).toMatchObject({ running: false, distance: 0, steps: 0 });
  });

  it.each([
    ['12 is applied as 10 and settles at 9.98', 12, 9.98],
    ['-3 is applied as 0', -3, 0],
  ])('a target of %s', async (_, target, settled) => {
    await runTo(target);
    await driver.activateDriver();
    expect((await speeds(60)).at(-1)).toBe(settled);
  });

  it('applies targets 500 ms late in call order, also across a deactivation', async () => {
    await driver.activateDriver();
    await driver.setTargetSpeed(3);
    await vi.advanceTimersByTimeAsync(100);
    await driver.setTargetSpeed(1);
    await vi.advanceTimersByTimeAsync(400);
    expect((driver as unknown as { targetSpeed: number }).targetSpeed).toBe(3);
    await vi.advanceTimersByTimeAsync(100);
    expect((driver as unknown as { targetSpeed: number }).targetSpeed).toBe(1);
    await driver.deactivateDriver();
    expect(states.at(-1)).toMatchObject({ connected: false, currentSpeed: 0, maxSpeed: 10 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(states.at(-1)!.connected).toBe(false);
  });

  it('refuses a target that is not a finite number with a Warn line and keeps walking at the old one', async () => {
    const native = new FakeNative().install();
    try {
      await driver.activateDriver();
      await runTo(2);
      for (const bad of [NaN, Infinity]) await driver.setTargetSpeed(bad);
      await speeds(40);
      expect(states.at(-1)!.currentSpeed).toBe(1.98);
      expect(native.logged(4)).toEqual([
        'Virtual Treadmill Driver: Refused target speed NaN: not a finite number',
        'Virtual Treadmill Driver: Refused target speed Infinity: not a finite number',
      ]);
    } finally {
      FakeNative.uninstall();
    }
  });

  it('counts distance from the new speed held for 0.2 s, and steps from the distance', async () => {
    await runTo(2);
    await driver.activateDriver();
    await speeds(1);
    expect(states.at(-1)!.distance).toBeCloseTo(((0.4 * 1000) / 3600) * 0.2, 10);
    await speeds(40);
    const before = states.at(-1)!.distance!;
    await speeds(1);
    expect(states.at(-1)!.distance! - before).toBeCloseTo(0.11, 10);
    expect(states.at(-1)!.steps).toBe(Math.floor(states.at(-1)!.distance! * 1.4));
  });
});

describe('VirtualTreadmillDriver behind the treadmill service and the statistics', () => {
  it('publishes nothing while it stands, and the statistics count each walk, a short one too', async () => {
    const native = new FakeNative().install();
    try {
      native.fs.put('app_settings.dat', JSON.stringify({ driver: 'NONE', stats_distance: 0, stats_steps: 0 }));
      const quit = new AppQuitService();
      const settings = new AppSettingsService(quit, appDataFiles, new Notices());
      await settings.init();
      const stats = new StatsService(settings, quit, appDataFiles);
      await stats.init();
      const treadmill = new TreadmillService(settings, stats, {
        walkingPad: driver,
        ftms: driver,
        newVirtual: () => driver,
      });
      await treadmill.init();
      treadmill.setDriver(driver);
      await vi.advanceTimersByTimeAsync(1000);
      // Each walk's counters where they ended: the greatest ones it published.
      const walks: Array<{ distance: number; steps: number }> = [];
      const walk = async (target: number, ms: number) => {
        const from = states.length;
        treadmill.requestTarget(target);
        await vi.advanceTimersByTimeAsync(500 + ms);
        treadmill.requestStop();
        await vi.advanceTimersByTimeAsync(5000);
        const walked = states.slice(from);
        walks.push({
          distance: Math.max(...walked.map((s) => s.distance!)),
          steps: Math.max(...walked.map((s) => s.steps!)),
        });
      };
      await walk(0.5, 200);
      await walk(6, 4000);
      const published = states.length;
      await vi.advanceTimersByTimeAsync(3000);
      expect(states.length).toBe(published);
      // The first walk ends below the second's first step (1.2 km/h for 0.2 s, 0.067 m).
      expect(walks[0]!.distance).toBeLessThan(0.06);
      const metres = walks.reduce((sum, s) => sum + Math.floor(s.distance * 1000), 0) / 1000;
      const steps = walks.reduce((sum, s) => sum + s.steps, 0);
      expect(stats.state).toMatchObject({ distance: metres, steps });
      expect(steps).toBeGreaterThan(0);
    } finally {
      FakeNative.uninstall();
    }
  });
});
