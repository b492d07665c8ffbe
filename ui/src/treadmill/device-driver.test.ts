// What both device drivers do alike: a target kept until the range is known, and no speed
// after a start once the belt is no longer wanted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { ftmsFixture, sent, walkingPadFixture } from '../testing/device-fixture';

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
  },
  {
    name: 'FTMS',
    prefix: 'ftms_',
    start: 'send_start',
    speed: 'send_set_target_speed',
    stop: 'send_stop',
    rangeEvent: 'ftms-device-supported-speed-range-updated-event',
    fixture: (range?: null) => ftmsFixture({ state: { speed: 0 }, range }),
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

    it("the app's stop at a belt that stands and was not started sends nothing", async () => {
      const { native, driver } = await fixture();
      const start = Date.now();
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(150);
      await driver.stop();
      await vi.advanceTimersByTimeAsync(3000);
      expect(sent(native, prefix, start)).toEqual([]);
    });
  },
);
