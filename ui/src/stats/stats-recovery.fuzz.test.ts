// Any session-recovery file, however written or cut short: the start goes on, the totals only
// grow (give or take the rounding to whole millimetres) and stay finite, on screen and on disk,
// distances carry at most three decimals, and a file that is refused stays as it was.
import fc from 'fast-check';
import { afterEach, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import { FakeNative } from '../testing/fake-native';
import { FUZZ_TEST_TIMEOUT_MS, fuzz } from '../testing/fuzz';
import { type SessionStats, StatsService } from './stats-service';

const FILE = 'stat_session.tmp';
const REFUSED = 'Could not restore session recovery file: ';

afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

/** Number texts as a file may hold them, JSON or not, down to the extremes of a double. */
const numberText = fc.oneof(
  { weight: 4, arbitrary: fc.double({ noNaN: true, noDefaultInfinity: true }).map((n) => JSON.stringify(n)) },
  fc.integer().map(String),
  fc.constantFrom(
    '1e308',
    '-1e308',
    '1.7976931348623157e308',
    '1e999',
    '-1e999',
    '5e-324',
    '-0',
    'NaN',
    'Infinity',
    '"1"',
    'null',
    'true',
    '{}',
    '[]',
    '9'.repeat(400),
  ),
);
const numberList = fc.array(numberText, { maxLength: 6 }).map((items) => `[${items.join(',')}]`);
const INHERITED_NAMES = ['__proto__', 'constructor', 'prototype', 'toString', 'valueOf'];
const extraKeys = fc
  .array(fc.tuple(fc.oneof(fc.constantFrom(...INHERITED_NAMES), fc.string()), fc.json()), { maxLength: 2 })
  .map((pairs) => pairs.map(([key, value]) => `${JSON.stringify(key)}:${value}`));
/** An object's text from its members, in any order, each member possibly left out. */
const objectText = (members: fc.Arbitrary<string[]>) =>
  fc
    .tuple(members, extraKeys)
    .chain(([own, extra]) => fc.shuffledSubarray([...own, ...extra], { minLength: Math.max(0, own.length - 1) }))
    .map((all) => `{${all.join(',')}}`);
const timeFrame = objectText(
  fc
    .tuple(numberText, fc.option(numberText))
    .map(([start, end]) => (end === null ? [`"start":${start}`] : [`"start":${start}`, `"end":${end}`])),
);
const sessionFile = objectText(
  fc
    .tuple(numberList, numberList, fc.array(timeFrame, { maxLength: 4 }))
    .map(([distance, steps, times]) => [
      `"distanceFrames":${distance}`,
      `"stepFrames":${steps}`,
      `"timeFrames":[${times.join(',')}]`,
    ]),
);
const fileText = fc.oneof(
  { weight: 4, arbitrary: sessionFile },
  sessionFile.chain((text) => fc.nat(text.length).map((cut) => text.slice(0, cut))),
  fc.json(),
  fc.string(),
);
const storedTotals = fc.record({
  stats_distance: fc.double({ min: 0, max: 1e9, noNaN: true }),
  stats_steps: fc.nat(),
});

/** Whole millimetres: at most three decimals, below the size where a double's step is coarser. */
const inMillimetres = (metres: number) =>
  Math.abs(metres) >= 1e12 || /^-?\d+(\.\d{1,3})?$/.test(JSON.stringify(metres));
/** Rounding a total and a session to millimetres each moves the sum by at most 1 mm. */
const closeToMillimetres = (actual: number, exact: number) =>
  Math.abs(actual - exact) <= 0.001 + Math.abs(exact) * 1e-12;

const frameSum = (text: string, key: string) =>
  (JSON.parse(text) as Record<string, number[]>)[key].reduce((total, value) => total + value, 0);

it(
  'restores any file without breaking the totals, and keeps a refused file as it was',
  async () => {
    vi.useFakeTimers();
    await fuzz(
      'session-recovery file',
      fc.asyncProperty(fileText, storedTotals, async (text, totals) => {
        const native = new FakeNative().install();
        try {
          native.fs.put('app_settings.dat', JSON.stringify(totals)).put(FILE, text);
          const quit = new AppQuitService();
          const settings = new AppSettingsService(quit, appDataFiles, new Notices());
          const stats = new StatsService(settings, quit, appDataFiles);
          await quit.init();
          await settings.init();
          const published: SessionStats[] = [];
          stats.state$.subscribe((value) => published.push(value));
          await stats.init();
          await vi.advanceTimersByTimeAsync(0);

          // The first value is the one before the start: all zeros.
          for (const value of published.slice(1)) {
            for (const number of Object.values(value)) expect(Number.isFinite(number)).toBe(true);
            expect(value.distance >= 0 && value.steps >= 0).toBe(true);
            expect(
              value.totalDistance >= totals.stats_distance - 0.0005 && value.totalSteps >= totals.stats_steps,
            ).toBe(true);
            expect([value.distance, value.totalDistance].every(inMillimetres)).toBe(true);
          }
          const { stats_distance, stats_steps } = settings.state;
          const refused = native.logged(4).some((line) => line.startsWith(REFUSED));
          if (refused) {
            expect(native.fs.files.get(FILE)).toBe(text);
            expect({ stats_distance, stats_steps }).toEqual(totals);
          } else {
            expect(native.fs.files.has(FILE)).toBe(false);
            const onDisk = JSON.parse(native.fs.files.get('app_settings.dat')!) as typeof totals;
            expect({ stats_distance: onDisk.stats_distance, stats_steps: onDisk.stats_steps }).toEqual({
              stats_distance,
              stats_steps,
            });
            expect(
              closeToMillimetres(stats_distance, totals.stats_distance + Math.max(frameSum(text, 'distanceFrames'), 0)),
            ).toBe(true);
            expect(inMillimetres(stats_distance)).toBe(true);
            expect(stats_steps).toBe(totals.stats_steps + Math.max(frameSum(text, 'stepFrames'), 0));
          }
        } finally {
          vi.clearAllTimers();
          FakeNative.uninstall();
        }
      }),
      100,
    );
  },
  FUZZ_TEST_TIMEOUT_MS,
);
