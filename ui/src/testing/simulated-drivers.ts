// A device driver and its device service over a simulated treadmill behind the fake native side,
// for the drivers' own tests of what a treadmill does with what they write: the belt, its native
// queue, and the timeline of what reached it and what it did. Time is fake.
import { vi } from 'vitest';
import { AppQuitService } from '../app/app-quit-service';
import { appDataFiles } from '../bridge/app-data-files';
import { Notices } from '../lib/notices';
import { AppSettingsService } from '../settings/app-settings-service';
import type { DeviceDriver } from '../treadmill/device-driver';
import { FtmsTreadmillDriver } from '../treadmill/ftms/ftms-driver';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { WalkingPadTreadmillDriver } from '../treadmill/walking_pad/walking-pad-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
import type { SimulatedTreadmill } from './belt-simulator';
import { Timeline, type WriteKind } from './belt-timeline';
import { FakeNative } from './fake-native';
import { type FtmsBehaviour, SimulatedFtms, USUAL_FTMS } from './simulated-ftms';
import { SimulatedWalkingPad, type WalkingPadBehaviour } from './simulated-walking-pad';

/** A command that reached the treadmill: ms after the time asked about, its kind, its speed. */
type Reached = [at: number, kind: WriteKind, value?: number];

function around<T extends SimulatedTreadmill, D extends DeviceDriver>(
  native: FakeNative,
  timeline: Timeline,
  treadmill: T,
  driver: D,
) {
  const stops: string[] = [];
  driver.externalStops$.subscribe((reason) => stops.push(reason));
  /** Lets time pass until the treadmill's next report reaches the page (at most `ms`). */
  const nextReport = async (ms = 5000) => {
    const seen = timeline.reports.length;
    for (let waited = 0; waited < ms && timeline.reports.length === seen; waited += 10)
      await vi.advanceTimersByTimeAsync(10);
  };
  return {
    native,
    timeline,
    treadmill,
    driver,
    stops,
    nextReport,
    target: () => (driver as unknown as { target(): number }).target(),
    /**
     * What reached the treadmill since `since`: an FTMS op its control point wrote, a frame the
     * pad received from its native queue.
     */
    reached(since: number): Reached[] {
      return timeline.entries.flatMap((entry): Reached[] => {
        if (entry.at < since) return [];
        if (entry.what === 'write' && entry.device === 'FTMS') return [[entry.at - since, entry.kind, entry.value]];
        if (entry.what !== 'frame' || entry.fate !== 'written') return [];
        const speed = /^speed (.+)$/.exec(entry.text);
        return [[entry.at - since, entry.kind, speed ? Number(speed[1]) : undefined]];
      });
    },
    /** Activates the driver and walks at `speed` until the belt runs at it and the driver shows it. */
    async walk(speed: number) {
      await driver.activateDriver();
      await vi.advanceTimersByTimeAsync(200);
      await driver.setTargetSpeed(speed);
      for (let waited = 0; waited < 20_000; waited += 100) {
        if (driver.state.running && driver.state.currentSpeed === speed) return;
        await vi.advanceTimersByTimeAsync(100);
      }
      throw new Error(`the belt did not come to ${speed} km/h`);
    },
  };
}

/** The FTMS driver over a simulated treadmill that behaves as USUAL_FTMS but for `behaviour`. */
export async function simulatedFtms(behaviour: Partial<FtmsBehaviour> = {}) {
  const native = new FakeNative().install();
  const timeline = new Timeline(Date.now());
  const treadmill = new SimulatedFtms(native, timeline, { ...USUAL_FTMS, ...behaviour });
  const service = new FtmsService();
  await service.init();
  return { ...around(native, timeline, treadmill, new FtmsTreadmillDriver(service)), service };
}

/**
 * The WalkingPad driver in the app's own mode over a simulated pad in Manual mode that starts
 * at once and answers its status requests at once, but for `behaviour`.
 */
export async function simulatedWalkingPad(behaviour: Partial<WalkingPadBehaviour> = {}) {
  const native = new FakeNative().install();
  const timeline = new Timeline(Date.now());
  const treadmill = new SimulatedWalkingPad(native, timeline, {
    mode: 'Manual',
    countdownMs: 0,
    answerMs: 0,
    startDelayMs: 0,
    ...behaviour,
  });
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ walkingPad_controlMode: 'Quelmo' });
  const service = new WalkingPadService();
  await service.init();
  return { ...around(native, timeline, treadmill, new WalkingPadTreadmillDriver(service, settings)), service };
}
