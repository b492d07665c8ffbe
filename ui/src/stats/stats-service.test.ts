import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import { FakeNative } from '../testing/fake-native';
import { RECOVERY_CHECK_MS, StatsService } from './stats-service';

const FILE = 'stat_session.tmp';
const T0 = Date.UTC(2026, 0, 1);

let native: FakeNative;
let quit: AppQuitService;
let settings: AppSettingsService;
let stats: StatsService;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  native = new FakeNative().install();
  quit = new AppQuitService();
  settings = new AppSettingsService(quit, appDataFiles, new Notices());
  stats = new StatsService(settings, quit, appDataFiles);
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

async function start(totals = { stats_distance: 0, stats_steps: 0 }): Promise<void> {
  native.fs.put('app_settings.dat', JSON.stringify(totals));
  await quit.init();
  await settings.init();
  await stats.init();
  await vi.advanceTimersByTimeAsync(0);
}

function storedTotals(): { stats_distance: number; stats_steps: number } {
  const { stats_distance, stats_steps } = JSON.parse(native.fs.files.get('app_settings.dat')!);
  return { stats_distance, stats_steps };
}

async function walk(distances: number[], steps: number[] = []): Promise<void> {
  await stats.reportSpeed(3);
  for (const d of distances) await stats.reportDistance(d);
  for (const s of steps) await stats.reportSteps(s);
}

function recoveryWrites(): number {
  return native.callsOf('plugin:fs|write_text_file').filter((args) => (args as { path: string }).path === `${FILE}.new`)
    .length;
}

/** Fails every settings save until the returned function is called. */
function failSettingsSaves(): () => void {
  return native.fs.refuseWhile(
    'write_text_file',
    (args) => args.path === 'app_settings.dat.tmp',
    'No space left on device',
  );
}

async function closeRequest(): Promise<void> {
  native.requestClose();
  await vi.advanceTimersByTimeAsync(0);
}

describe('counting', () => {
  it('sums the frames of a restarting counter and floors distances to millimetres', async () => {
    await start();
    await walk([10, 55.5, 3.2, 8]);
    expect(stats.state.distance).toBe(63.5);
    await stats.reportDistance(12.34567);
    expect(stats.state.distance).toBe(67.845);
  });

  it('keeps every distance to whole millimetres: sums, totals and the stored totals carry no float noise', async () => {
    await start({ stats_distance: 1234.567, stats_steps: 0 });
    await walk([2.5, 0, 1.5]);
    expect(stats.state).toMatchObject({ distance: 4, totalDistance: 1238.567 });
    await stats.reportDistance(2.624);
    // 2.5 + 2.624 is 5.1240000000000006 in binary.
    expect(stats.state).toMatchObject({ distance: 5.124, totalDistance: 1239.691 });
    await stats.stopSession();
    expect(native.fs.files.get('app_settings.dat')).toContain('"stats_distance":1239.691,');
  });

  it('starts no session below 0.1 km/h, ignores counters without one, and counts only running time', async () => {
    await start();
    await stats.reportSpeed(0.05);
    await stats.reportSpeed(0.09);
    await stats.reportDistance(100);
    expect(stats.state).toEqual({ distance: 0, steps: 0, time: 0, totalDistance: 0, totalSteps: 0 });
    await stats.reportSpeed(3);
    await vi.advanceTimersByTimeAsync(60_000);
    await stats.reportSpeed(0);
    await vi.advanceTimersByTimeAsync(30_000);
    await stats.reportSteps(100);
    await stats.reportSteps(100);
    expect(stats.state).toMatchObject({ steps: 100, time: 60_000 });
    // The rising counter resumed the session.
    await vi.advanceTimersByTimeAsync(5000);
    expect(stats.state.time).toBe(65_000);
  });

  it('publishes only changed statistics', async () => {
    await start({ stats_distance: 5, stats_steps: 6 });
    const seen: number[] = [];
    stats.state$.subscribe((s) => seen.push(s.totalDistance));
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen).toEqual([5]);
  });
});

describe('ending a session', () => {
  it('at quit adds the session to the totals, saves them, and only then removes the recovery file', async () => {
    await start({ stats_distance: 10_000, stats_steps: 12_000 });
    await walk([500], [700]);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    expect(native.fs.files.has(FILE)).toBe(true);
    const order: string[] = [];
    native.on('plugin:fs|remove', (args) => {
      order.push(`remove ${String(args.path)} with totals ${JSON.stringify(storedTotals())}`);
      native.fs.files.delete(String(args.path));
      return null;
    });
    await closeRequest();
    expect(order).toEqual([`remove ${FILE} with totals {"stats_distance":10500,"stats_steps":12700}`]);
    expect(storedTotals()).toEqual({ stats_distance: 10_500, stats_steps: 12_700 });
    expect(native.destroyed).toBe(true);
  });

  it('keeps the recovery file when the save fails, and takes the totals back so the next start counts the session once', async () => {
    await start({ stats_distance: 10_000, stats_steps: 12_000 });
    await walk([500], [700]);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    await walk([600], [800]);
    // The disk is full while the session ends, and has room again for the settings' own save.
    const recover = failSettingsSaves();
    quit.onAppQuit(
      'DISK_BACK',
      async () => {
        recover();
        return true;
      },
      50,
    );
    await closeRequest();
    expect(native.destroyed).toBe(true);
    expect(storedTotals()).toEqual({ stats_distance: 10_000, stats_steps: 12_000 });
    // The file holds the whole session, up to its end.
    expect(JSON.parse(native.fs.files.get(FILE)!)).toMatchObject({ distanceFrames: [600], stepFrames: [800] });
    expect(native.logged(4)).toContain(
      'The walking session stays in the recovery file until the settings can be saved',
    );
  });

  it('after a failed save at a reset, the writer saves first and removes the file only then', async () => {
    await start({ stats_distance: 100, stats_steps: 100 });
    await walk([120.5]);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    const recover = failSettingsSaves();
    await stats.resetStats();
    expect(native.fs.files.has(FILE)).toBe(true);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    expect(native.fs.files.has(FILE)).toBe(true);
    recover();
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    expect(native.fs.files.has(FILE)).toBe(false);
    expect(storedTotals()).toEqual({ stats_distance: 0, stats_steps: 0 });
  });

  // After a reset at a device counter of 120.5 m, the walk since counts from its first metre,
  // whatever the device does with its counter, and the walk before never comes back.
  it.each([
    ['goes on (a WalkingPad), and later falls', [120.5, 121, 125, 200, 0, 10], [0, 0.5, 4.5, 79.5, 79.5, 89.5]],
    [
      'started again (an FTMS treadmill on connect, a simulated one at a standstill)',
      [0.4, 3, 50, 130],
      [0.4, 3, 50, 130],
    ],
    ['was started again by the reset itself, from 0', [0, 1, 2.5], [0, 1, 2.5]],
  ])('a reset: a device counter that %s counts the walk since', async (_, counts, distances) => {
    await start({ stats_distance: 1000, stats_steps: 10 });
    await walk([100, 120.5]);
    await stats.reportSpeed(0);
    await stats.resetStats();
    expect(stats.state).toMatchObject({ distance: 0, totalDistance: 0, totalSteps: 0 });
    const seen: number[] = [];
    for (const d of counts) {
      await stats.reportSpeed(3);
      await stats.reportDistance(d);
      seen.push(stats.state.distance);
    }
    expect(seen).toEqual(distances);
    // The recovery file holds the walk since the reset, and so do the totals at quit.
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    const written = JSON.parse(native.fs.files.get(FILE)!).distanceFrames as number[];
    expect(written.reduce((a, b) => a + b, 0)).toBeCloseTo(distances.at(-1)!, 9);
    await closeRequest();
    await vi.waitFor(() => expect(native.destroyed).toBe(true));
    expect(storedTotals().stats_distance).toBeCloseTo(distances.at(-1)!, 9);
  });

  it('a second reset before the next count keeps counting from where the first left the device', async () => {
    await start();
    await walk([66], [90]);
    await stats.resetStats();
    await stats.reportSpeed(3);
    await stats.resetStats();
    await walk([70], [95]);
    expect(stats.state).toMatchObject({ distance: 4, steps: 5 });
  });
});

describe('the recovery writer', () => {
  it('writes compactly every 10 s through a new file, leaves an unchanged session alone, and pauses only during a close', async () => {
    await start();
    await walk([12.5], [20]);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS - 1);
    expect(native.fs.files.has(FILE)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.fs.files.get(FILE)).toBe(
      `{"distanceFrames":[12.5],"stepFrames":[20],"timeFrames":[{"start":${T0}}]}`,
    );
    expect(native.callsOf('plugin:fs|rename')).toContainEqual(
      expect.objectContaining({ oldPath: `${FILE}.new`, newPath: FILE }),
    );

    await stats.reportSpeed(0);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    const writes = recoveryWrites();
    await vi.advanceTimersByTimeAsync(3 * RECOVERY_CHECK_MS);
    expect(recoveryWrites()).toBe(writes);

    // A quit task that keeps the window open: the writer goes on at its next check.
    quit.onAppQuit('KEEP_OPEN', async () => false, 1);
    await closeRequest();
    expect(native.destroyed).toBe(false);
    expect(quit.quitting).toBe(false);
    await walk([30]);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    expect(JSON.parse(native.fs.files.get(FILE)!).distanceFrames).toEqual([30]);
  });

  it('does not write while a close request runs', async () => {
    await start();
    await walk([12.5]);
    const release = native.fs.hold('exists');
    native.requestClose();
    await vi.advanceTimersByTimeAsync(0);
    expect(quit.quitting).toBe(true);
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS);
    expect(recoveryWrites()).toBe(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
  });
});

describe('restoring after a crash', () => {
  const VALID = '{"distanceFrames":[1200.5],"stepFrames":[1500],"timeFrames":[{"start":1,"end":2}]}';

  it('adds a restored session to the totals and removes the file', async () => {
    native.fs.put(FILE, VALID);
    await start();
    expect(storedTotals()).toEqual({ stats_distance: 1200.5, stats_steps: 1500 });
    expect(native.fs.files.has(FILE)).toBe(false);
  });

  it.each([
    ['an end of null', VALID.replace('"end":2', '"end":null'), 'timeFrames.0.end'],
    ['no stepFrames', '{"distanceFrames":[1],"timeFrames":[]}', 'stepFrames'],
    ['text that is no JSON', 'nope', 'JSON'],
    ['an infinite distance', VALID.replace('1200.5', '1e999'), 'distanceFrames.0'],
    [
      'distances that add up past any number',
      VALID.replace('[1200.5]', '[1.7976931348623157e308,1e308]'),
      'distanceFrames',
    ],
    [
      'a time frame longer than any number',
      VALID.replace('"start":1,"end":2', '"start":-1e308,"end":1e308'),
      'timeFrames',
    ],
    ['a list of objects', '[{}]', ''],
  ])('refuses %s, keeps the totals and removes the file at the first check', async (_, text, hint) => {
    native.fs.put(FILE, text);
    await start({ stats_distance: 7, stats_steps: 8 });
    const warning = native.logged(4).find((line) => line.startsWith('Could not restore session recovery file: '));
    expect(warning).toContain(hint);
    expect(stats.state).toMatchObject({ totalDistance: 7, totalSteps: 8 });
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_MS - 1);
    expect(native.fs.files.has(FILE)).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.fs.files.has(FILE)).toBe(false);
    expect(storedTotals()).toEqual({ stats_distance: 7, stats_steps: 8 });
  });

  it.each([
    ['empty lists', '{"distanceFrames":[],"stepFrames":[],"timeFrames":[]}', { stats_distance: 7, stats_steps: 8 }],
    ['an extra key', VALID.replace('{', '{"x":{"y":1},'), { stats_distance: 1207.5, stats_steps: 1508 }],
  ])('accepts %s', async (_, text, totals) => {
    native.fs.put(FILE, text);
    await start({ stats_distance: 7, stats_steps: 8 });
    expect(storedTotals()).toEqual(totals);
    expect(native.fs.files.has(FILE)).toBe(false);
  });

  it.each([
    ['went on from the restored walk (counted from there)', [30], [61], { distance: 10, steps: 16 }],
    ['started again (counted whole)', [0, 5], [0, 9], { distance: 5, steps: 9 }],
  ])('a device counter that %s', async (_, distances, steps, session) => {
    native.fs.put(FILE, '{"distanceFrames":[20],"stepFrames":[45],"timeFrames":[{"start":1}]}');
    await start();
    await walk(distances, steps);
    expect(stats.state).toMatchObject({
      ...session,
      totalDistance: 20 + session.distance,
      totalSteps: 45 + session.steps,
    });
  });

  it('keeps the file when the save after a restore fails', async () => {
    native.fs.put(FILE, VALID);
    native.fs.put('app_settings.dat', '{"stats_distance":0,"stats_steps":0}');
    await quit.init();
    await settings.init();
    failSettingsSaves();
    await stats.init();
    expect(native.fs.files.get(FILE)).toBe(VALID);
    expect(storedTotals()).toEqual({ stats_distance: 0, stats_steps: 0 });
  });
});
