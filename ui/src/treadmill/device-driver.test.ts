// What both device drivers do alike: a target kept until the range is known, and no speed
// after a start once the belt is no longer wanted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { ftmsFixture, sent, walkingPadFixture } from '../testing/device-fixture';
import { simulatedFtms, simulatedWalkingPad } from '../testing/simulated-drivers';
import { LIMIT_NOT_HELD, START_NOT_FOLLOWED, START_TIMEOUT_MS } from './driver';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

const drivers = [
  {
    name: 'WalkingPad',
    prefix: 'walking_pad_',
    start: 'start_belt',
    speed: 'set_speed',
    stop: 'stop_belt',
    rangeEvent: 'walking-pad-device-supported-speed-range-updated-event',
    fixture: (range?: null) => walkingPadFixture({ status: { mode: 'Manual', belt_state: 'Stopped' }, range }),
    // A status asked after the start in force went out.
    report: (speed: number) =>
      ({ belt_state: speed > 0 ? 'Running' : 'Stopped', speed, asked_after_start: true }) as const,
  },
  {
    name: 'FTMS',
    prefix: 'ftms_',
    start: 'send_start',
    speed: 'send_set_target_speed',
    stop: 'send_stop',
    rangeEvent: 'ftms-device-supported-speed-range-updated-event',
    fixture: (range?: null) => ftmsFixture({ state: { speed: 0 }, range }),
    report: (speed: number) => ({ speed }),
  },
];

describe.each(drivers)(
  'the $name driver',
  ({ prefix, start: startCmd, speed: speedCmd, stop: stopCmd, rangeEvent, fixture }) => {
    it('keeps a target set before the range was known, and uses it once the range arrives', async () => {
      const { native, driver } = await fixture(null);
      await driver.setTargetSpeed(2.5);
      const start = Date.now();
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(500);
      native.emit(rangeEvent, { min_speed: 0.5, max_speed: 6, min_step: 0.1 });
      await vi.advanceTimersByTimeAsync(1150);
      expect(sent(native, prefix, start)).toEqual([
        [600, speedCmd, 2.5],
        [600, startCmd],
        [1600, speedCmd, 2.5],
      ]);
    });

    it.each([
      ['a deactivation', async (d: { deactivateDriver(): Promise<void> }) => void d.deactivateDriver()],
      ['a target of 0', async (d: { setTargetSpeed(s: number): Promise<void> }) => d.setTargetSpeed(0)],
    ])('sends no speed after a start when %s comes within the second', async (_, interrupt) => {
      const { native, driver } = await fixture();
      await driver.setTargetSpeed(2.5);
      const start = Date.now();
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(500);
      await interrupt(driver);
      await vi.advanceTimersByTimeAsync(3000);
      expect(sent(native, prefix, start).filter(([, cmd]) => cmd === startCmd || cmd === speedCmd)).toEqual([
        [100, speedCmd, 2.5],
        [100, startCmd],
      ]);
    });

    it("the app's stop in the second after a start goes out at once, and no speed follows", async () => {
      const { native, driver } = await fixture();
      await driver.setTargetSpeed(2.5);
      const start = Date.now();
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(150);
      await driver.stop();
      await vi.advanceTimersByTimeAsync(3000);
      expect(sent(native, prefix, start)).toEqual([
        [100, speedCmd, 2.5],
        [100, startCmd],
        [150, stopCmd],
      ]);
    });

    // The app knows nothing of a belt whose link just came back, or whose treadmill has not
    // reported yet: it may run. Without a link the native side keeps the stop for its return (of
    // the treadmill it held).
    it("the app's stop is written to a belt that stands and was not started, whatever the link's state", async () => {
      const { native, driver, service } = await fixture();
      const start = Date.now();
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(150);
      await driver.stop();
      service.connected.value = 'CONNECTING';
      await vi.advanceTimersByTimeAsync(50);
      await driver.stop();
      service.connected.value = 'DISCONNECTED';
      await vi.advanceTimersByTimeAsync(50);
      await driver.stop();
      await vi.advanceTimersByTimeAsync(50);
      expect(sent(native, prefix, start).filter(([, cmd]) => cmd === stopCmd)).toEqual([
        [150, stopCmd],
        [200, stopCmd],
        [250, stopCmd],
      ]);
    });
  },
);

// A start is written once, for its request; what the treadmill reports afterwards never brings
// a second one, and a belt that does not follow it in time gives the target back.
describe.each(drivers)(
  'the $name driver, driven by requests',
  ({ prefix, start: startCmd, speed: speedCmd, stop: stopCmd, fixture, report }) => {
    async function active() {
      const f = await fixture();
      const stops: string[] = [];
      f.driver.externalStops$.subscribe((reason) => stops.push(reason));
      await f.driver.activateDriver();
      await vi.advanceTimersByTimeAsync(50);
      // The fixtures' notify takes either device's fields.
      const reportSpeed = (speed: number) => (f.notify as (next: object) => Promise<void>)(report(speed));
      return { ...f, stops, reportSpeed, target: () => (f.driver as unknown as { target(): number }).target() };
    }

    it('a START while its start has not shown writes the start again; once the belt runs, a START writes none', async () => {
      const d = await active();
      await d.driver.setTargetSpeed(2.5);
      await vi.advanceTimersByTimeAsync(2000);
      d.driver.requestStart();
      await vi.advanceTimersByTimeAsync(500);
      await d.reportSpeed(2.5);
      d.driver.requestStart();
      await vi.advanceTimersByTimeAsync(2000);
      expect(sent(d.native, prefix, 0).filter(([, cmd]) => cmd === startCmd)).toHaveLength(2);
      expect(d.stops).toEqual([]);
    });

    it("after the app's stop the belt shows standing at once, whatever the treadmill reports, until it reports the belt moving for a new start", async () => {
      const d = await active();
      await d.driver.setTargetSpeed(3);
      await vi.advanceTimersByTimeAsync(500);
      await d.reportSpeed(3);
      expect(d.driver.state).toMatchObject({ running: true, currentSpeed: 3 });
      await d.driver.stop();
      expect(d.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
      // Slowing down, standing, moving again, long after the stop: nothing of it shows.
      await vi.advanceTimersByTimeAsync(800);
      await d.reportSpeed(2);
      await d.reportSpeed(0);
      await vi.advanceTimersByTimeAsync(4000);
      await d.reportSpeed(1.5);
      expect(d.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
      await d.driver.stop();
      await d.reportSpeed(0);
      await d.driver.setTargetSpeed(2);
      await vi.advanceTimersByTimeAsync(300);
      await d.reportSpeed(2);
      expect(d.driver.state).toMatchObject({ running: true, currentSpeed: 2 });
    });

    it('a belt that runs while the target is 0 is stopped, and shows standing from the activation until a new start, a reset between', async () => {
      const d = await active();
      const since = Date.now();
      // The activation counts as a stop: no start of the app's has shown since.
      await d.reportSpeed(3);
      expect(d.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
      await vi.advanceTimersByTimeAsync(150);
      expect(sent(d.native, prefix, since).map(([, cmd]) => cmd)).toContain(stopCmd);
      expect(d.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
      const away = d.driver.deactivateDriver();
      await vi.advanceTimersByTimeAsync(3000);
      await away;
      await d.driver.activateDriver();
      await d.reportSpeed(3);
      await d.reportSpeed(2.5);
      expect(d.driver.state).toMatchObject({ running: false, currentSpeed: 0 });
    });

    // 3 s, and 2 s for each of the 3 km/h the belt ran above the limit: 9 s, slowing down or not.
    it('a belt reported above the limit gets the limit written at once; one still above it when its time is up is stopped, with one Warn', async () => {
      const d = await active();
      d.driver.setSpeedLimit(2);
      await d.driver.setTargetSpeed(2);
      await vi.advanceTimersByTimeAsync(500);
      await d.reportSpeed(2);
      await vi.advanceTimersByTimeAsync(1500);
      const above = Date.now();
      await d.reportSpeed(5);
      await vi.advanceTimersByTimeAsync(100);
      expect(sent(d.native, prefix, above)).toContainEqual([50, speedCmd, 2]);
      for (const speed of [4.5, 4, 3.5, 3]) {
        await vi.advanceTimersByTimeAsync(2000);
        await d.reportSpeed(speed);
      }
      await vi.advanceTimersByTimeAsync(800);
      expect([d.stops, d.target()]).toEqual([[], 2]);
      await vi.advanceTimersByTimeAsync(300);
      expect([d.stops, d.target()]).toEqual([[LIMIT_NOT_HELD], 0]);
      expect(sent(d.native, prefix, above).at(-1)).toEqual([9050, stopCmd]);
      expect(d.native.logged(4)).toEqual([
        expect.stringMatching(
          /The treadmill kept its belt at 3 km\/h, above the limit of 2 km\/h, 9 s after it was sent 2 km\/h; belt stopped$/,
        ),
      ]);
    });

    it('a belt that comes down to the limit in its time is not stopped', async () => {
      const d = await active();
      d.driver.setSpeedLimit(2);
      await d.driver.setTargetSpeed(2);
      await vi.advanceTimersByTimeAsync(500);
      await d.reportSpeed(4);
      for (const speed of [3.5, 3, 2.3]) {
        await vi.advanceTimersByTimeAsync(2000);
        await d.reportSpeed(speed);
      }
      await vi.advanceTimersByTimeAsync(10_000);
      expect([d.stops, d.target()]).toEqual([[], 2]);
    });

    it('a belt that never runs: one start, then after 10 s the start is given up with a stop, and nothing more', async () => {
      const d = await active();
      const asked = Date.now();
      await d.driver.setTargetSpeed(2.5);
      await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS + 5000);
      const commands = sent(d.native, prefix, asked).map(([, cmd]) => cmd);
      expect(commands.filter((cmd) => cmd === startCmd)).toHaveLength(1);
      expect(commands.at(-1)).toBe(stopCmd);
      expect([d.stops, d.target()]).toEqual([[START_NOT_FOLLOWED], 0]);
    });

    it('a lower target 2 s after a start goes out at once, and again as the speed after a start does not come back', async () => {
      const d = await active();
      await d.driver.setTargetSpeed(5);
      await vi.advanceTimersByTimeAsync(2000);
      const lowered = Date.now();
      await d.driver.setTargetSpeed(3);
      await vi.advanceTimersByTimeAsync(3000);
      expect(sent(d.native, prefix, lowered)).toEqual([[0, speedCmd, 3]]);
    });

    it('a stop and a new start in the same moment: only the new start is written, once', async () => {
      const d = await active();
      await d.driver.setTargetSpeed(5);
      await vi.advanceTimersByTimeAsync(100);
      const since = Date.now();
      await d.driver.stop();
      await d.driver.setTargetSpeed(2.5);
      await vi.advanceTimersByTimeAsync(3000);
      expect(sent(d.native, prefix, since)).toEqual([
        [0, stopCmd],
        [50, speedCmd, 2.5],
        [50, startCmd],
        [1050, speedCmd, 2.5],
      ]);
    });
  },
);

// The native side keeps a stop asked while the link of the treadmill it held is down and writes
// it first when that link comes back, whatever the treadmill's first report says and however late
// it comes.
describe.each([
  { name: 'WalkingPad', simulated: () => simulatedWalkingPad({ answerMs: 2500 }) },
  { name: 'FTMS', simulated: () => simulatedFtms() },
])('the $name driver, its link lost and back', ({ simulated }) => {
  it.each<[string, (t: Awaited<ReturnType<typeof simulated>>) => Promise<void>, string[]]>([
    [
      'walking when the link is lost: the lost link owes the belt a stop',
      async (t) => {
        t.treadmill.loseLink();
        await vi.advanceTimersByTimeAsync(2000);
      },
      ['link lost'],
    ],
    [
      "the app's stop asked during the outage, the belt stopped by the app before",
      async (t) => {
        await t.driver.stop();
        await vi.advanceTimersByTimeAsync(3000);
        t.treadmill.loseLink();
        await vi.advanceTimersByTimeAsync(1000);
        await t.driver.stop();
        await vi.advanceTimersByTimeAsync(1000);
      },
      [],
    ],
  ])('%s: the first write at the return is the stop', async (_, outage, stops) => {
    const t = await simulated();
    await t.walk(3);
    await outage(t);
    const back = Date.now();
    t.treadmill.comeBack();
    await vi.advanceTimersByTimeAsync(6000);
    expect([t.treadmill.connected, t.reached(back)[0]?.[1], t.stops, t.target()]).toEqual([true, 'stop', stops, 0]);
  });
});
