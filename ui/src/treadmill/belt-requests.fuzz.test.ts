// The belt's control as a property of the requests to the treadmill service: random sequences of
// requests (start at a speed, step, target, limit, stop, statistics reset, driver switch),
// interleaved with what the treadmills do (stops at the console with and without a status,
// speeds changed there, slow or ignored starts, lost and returning links, late answers) and
// waits of various lengths, run on fake time against the real treadmill service, both real
// device drivers with their device services, and the real game-input service, with simulated
// treadmills behind the fake native side. Every sequence ends with a stop and quiet time; then
// the five rules in testing/belt-checks.ts hold, or the failure shows the sequence's timeline.
import fc from 'fast-check';
import { afterEach, it, vi } from 'vitest';
import { AppQuitService } from '../app/app-quit-service';
import { appDataFiles } from '../bridge/app-data-files';
import { GameInputService } from '../game_input/game-input-service';
import { Notices } from '../lib/notices';
import type { Units } from '../lib/units';
import { AppSettingsService } from '../settings/app-settings-service';
import { RecordingStats } from '../stats/stats-reports';
import { beltFaults, faultReport } from '../testing/belt-checks';
import type { SimulatedTreadmill } from '../testing/belt-simulator';
import { DEVICES, type Device, Timeline } from '../testing/belt-timeline';
import { settle } from '../testing/device-fixture';
import { FakeNative } from '../testing/fake-native';
import { FUZZ_TEST_TIMEOUT_MS, fuzz } from '../testing/fuzz';
import { SimulatedFtms } from '../testing/simulated-ftms';
import { SimulatedWalkingPad } from '../testing/simulated-walking-pad';
import type { DriverId } from './driver';
import { FtmsTreadmillDriver } from './ftms/ftms-driver';
import { FtmsService } from './ftms/ftms-service';
import { TreadmillService } from './treadmill-service';
import { VirtualTreadmillDriver } from './virtual-treadmill-driver';
import { WalkingPadTreadmillDriver } from './walking_pad/walking-pad-driver';
import { WalkingPadService } from './walking_pad/walking-pad-service';

/** A wall-clock time like the app's: the drivers' "long ago" is time 0. */
const EPOCH = Date.UTC(2025, 0, 1);
/** After the last stop: the treadmills report, a reset or a switch ends. */
const QUIET_MS = 15_000;
const SEED = 20_250_101;

afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

type Action =
  | { kind: 'target'; speed: number }
  | { kind: 'step'; direction: 'up' | 'down'; units: Units }
  | { kind: 'limit'; limit: number }
  | { kind: 'stop' }
  | { kind: 'reset' }
  | { kind: 'driver'; id: DriverId }
  | { kind: 'console stop'; device: Device; status: string | null }
  | { kind: 'console speed'; device: Device; speed: number }
  | { kind: 'ramp'; device: Device; ms: number }
  | { kind: 'link lost' | 'link back' | 'hold answers' | 'release answers'; device: Device };

const device = fc.constantFrom<Device>(...DEVICES);
const speed = fc.oneof(
  fc.constantFrom(-1, 0, 0.3, 0.5, 0.8, 6, 8, 20),
  fc.integer({ min: 5, max: 70 }).map((tenths) => tenths / 10),
);
/** The time after each action: often a moment, mostly a few seconds, now and then long. */
const wait = fc.oneof(
  { weight: 2, arbitrary: fc.integer({ min: 0, max: 300 }) },
  { weight: 3, arbitrary: fc.integer({ min: 300, max: 2500 }) },
  { weight: 1, arbitrary: fc.integer({ min: 2500, max: 12_000 }) },
);
const action: fc.Arbitrary<Action> = fc.oneof(
  { weight: 6, arbitrary: speed.map((speed) => ({ kind: 'target', speed }) as const) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('step'),
      direction: fc.constantFrom('up', 'down'),
      units: fc.constantFrom<Units>('METRIC', 'IMPERIAL'),
    }),
  },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom(-5, 0, 0.001, 1, 2, 2.5, 3.3, 4, 6, 8, 100)
      .map((limit) => ({ kind: 'limit', limit }) as const),
  },
  { weight: 2, arbitrary: fc.constant({ kind: 'stop' } as const) },
  { weight: 1, arbitrary: fc.constant({ kind: 'reset' } as const) },
  {
    weight: 1,
    arbitrary: fc
      .constantFrom<DriverId>('WALKINGPAD', 'FTMS', 'VIRTUAL')
      .map((id) => ({ kind: 'driver', id }) as const),
  },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('console stop'),
      device,
      status: fc.constantFrom(null, 'StoppedOrPausedByUser', 'StoppedBySafetyKey', 'ControlPermissionLost'),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('console speed'), device, speed }) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('ramp'),
      device,
      // Slow, but within the start timeout with the report that shows it; or never.
      ms: fc.constantFrom(1500, 3000, 5000, 7000, Infinity),
    }),
  },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constantFrom('link lost', 'link back', 'hold answers', 'release answers'),
      device,
    }),
  },
);
const setup = fc.record({
  driver: fc.constantFrom<DriverId>('WALKINGPAD', 'FTMS', 'WALKINGPAD', 'FTMS', 'VIRTUAL'),
  /** The stored limit; 0 is a fresh install's "none". */
  limit: fc.constantFrom(0, 0, 2.5, 4),
  padMode: fc.constantFrom<'Standby' | 'Manual'>('Standby', 'Manual'),
});
type Setup = typeof setup extends fc.Arbitrary<infer T> ? T : never;

/** The game-input commands besides the speed, answered as the native side does. */
const GAME_INPUT_COMMANDS = [
  'game_input_set_treadmill_max_speed',
  'game_input_set_autowalk',
  'game_input_center_hmd_yaw',
  'game_input_compensate_hmd_yaw',
  'game_input_set_speed_multiplier',
  'game_input_set_input_mode',
];

/** Everything behind the requests, on the fake native side with both treadmills simulated. */
async function belt(start: Setup) {
  vi.setSystemTime(EPOCH);
  const native = new FakeNative().install();
  // The native log's default level: the page sends no Debug lines.
  native.logLevel = 3;
  const timeline = new Timeline(Date.now());
  native.on('plugin:log|log', (args) => {
    const message = args.message as string;
    native.logs.push({ level: args.level as number, message, location: args.location as string });
    // A treadmill out of reach fails every connect; the timeline shows its link already.
    if (!/(Failed to|Could not) connect/.test(message)) timeline.push({ what: 'log', text: message });
    return null;
  });
  for (const cmd of GAME_INPUT_COMMANDS) native.answer(cmd, null);
  native.answer('game_input_get_input_mode', 'VRChatOSC');
  native.on('game_input_set_treadmill_speed', ({ speed }) => {
    timeline.push({ what: 'game', speed: speed as number, driver: treadmill.activeDriver?.driverId() ?? null });
    return null;
  });
  const treadmills: Record<Device, SimulatedTreadmill> = {
    FTMS: new SimulatedFtms(native, timeline),
    WALKINGPAD: new SimulatedWalkingPad(native, timeline, start.padMode),
  };

  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({
    driver: start.driver,
    treadmill_default_userSpeedLimit: start.limit,
    walkingPad_controlMode: 'Quelmo',
  });
  const ftms = new FtmsService();
  const walkingPad = new WalkingPadService();
  await Promise.all([ftms.init(), walkingPad.init()]);
  const treadmill = new TreadmillService(settings, new RecordingStats(), {
    walkingPad: new WalkingPadTreadmillDriver(walkingPad, settings),
    ftms: new FtmsTreadmillDriver(ftms),
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const gameInput = new GameInputService(treadmill, settings);
  treadmill.select((s) => s.targetSpeed).subscribe((value) => timeline.push({ what: 'target', value }));
  treadmill.select((s) => s.userSpeedLimit).subscribe((value) => timeline.push({ what: 'limit', value }));
  await treadmill.init();
  await gameInput.init();

  /** Makes a request, recording it with the belts as it found them and the target it left. */
  const request = (text: string, stop: boolean, make: () => void) => {
    const entry = timeline.push({
      what: 'request',
      text,
      driver: treadmill.activeDriver?.driverId() ?? null,
      before: treadmill.state.targetSpeed,
      after: Number.NaN,
      stop,
      belts: { FTMS: treadmills.FTMS.snapshot(), WALKINGPAD: treadmills.WALKINGPAD.snapshot() },
    });
    make();
    entry.after = treadmill.state.targetSpeed;
  };

  /** Performs `a`, then lets `ms` pass. */
  const perform = async (a: Action, ms: number) => {
    switch (a.kind) {
      case 'target':
        request(`requestTarget(${a.speed})`, a.speed <= 0, () => treadmill.requestTarget(a.speed));
        break;
      case 'step':
        request(`requestStep(${a.direction}, ${a.units})`, false, () =>
          treadmill.requestStep(a.direction, a.units, treadmill.state.deviceSpeedRange.min),
        );
        break;
      case 'limit':
        request(`requestLimit(${a.limit})`, false, () => treadmill.requestLimit(a.limit));
        break;
      case 'stop':
        request('requestStop()', true, () => treadmill.requestStop());
        break;
      case 'reset':
        request('resetStatistics()', true, () => void treadmill.resetStatistics());
        break;
      case 'driver': {
        const active = treadmill.activeDriver?.driverId();
        request(`driver ${a.id}`, active !== undefined && active !== a.id, () =>
          settings.updateSettings({ driver: a.id }),
        );
        break;
      }
      case 'console stop':
        treadmills[a.device].stopAtConsole(a.status);
        break;
      case 'console speed':
        treadmills[a.device].speedAtConsole(a.speed);
        break;
      case 'ramp':
        treadmills[a.device].rampNextStart(a.ms);
        break;
      case 'link lost':
        treadmills[a.device].loseLink();
        break;
      case 'link back':
        treadmills[a.device].comeBack();
        break;
      case 'hold answers':
        treadmills[a.device].hold();
        break;
      case 'release answers':
        treadmills[a.device].release();
        break;
    }
    await settle();
    await vi.advanceTimersByTimeAsync(ms);
  };

  /** Answers what was held, stops, and waits for the belts to settle; answers the faults. */
  const finish = async () => {
    for (const simulated of Object.values(treadmills)) simulated.release();
    await settle();
    request('requestStop()', true, () => treadmill.requestStop());
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    return beltFaults(timeline, {
      belts: { FTMS: treadmills.FTMS.snapshot(), WALKINGPAD: treadmills.WALKINGPAD.snapshot() },
      ranges: { FTMS: treadmills.FTMS.range, WALKINGPAD: treadmills.WALKINGPAD.range },
    });
  };

  return { timeline, perform, finish };
}

type Step = [Action, number];

/** Runs one sequence and its final stop; a fault fails it with the timeline. */
async function runSequence(start: Setup, steps: Step[]): Promise<void> {
  try {
    const b = await belt(start);
    for (const [a, ms] of steps) await b.perform(a, ms);
    const faults = await b.finish();
    if (faults.length > 0) throw new Error(faultReport(b.timeline, faults));
  } finally {
    vi.clearAllTimers();
    FakeNative.uninstall();
  }
}

it(
  'whatever is asked and whatever the treadmill does, the belt follows the requests and ends standing',
  async () => {
    vi.useFakeTimers();
    await fuzz(
      'belt requests',
      fc.asyncProperty(
        setup,
        fc.array(fc.tuple(action, wait), { minLength: 1, maxLength: 24, size: 'max' }),
        runSequence,
      ),
      500,
      SEED,
    );
  },
  FUZZ_TEST_TIMEOUT_MS,
);

// Sound sequences at the edges of the rules, which the checks must let pass, and sequences that
// once failed.
it.each<[string, Setup, Step[]]>([
  [
    'a stop and a target of 0 while nothing moves, which write nothing',
    { driver: 'WALKINGPAD', limit: 0, padMode: 'Manual' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'target', speed: 0 }, 500],
    ],
  ],
  [
    'a start, a step and a limit asked while the treadmill is out of reach, which the guard refuses',
    { driver: 'FTMS', limit: 0, padMode: 'Standby' },
    [
      [{ kind: 'link lost', device: 'FTMS' }, 0],
      [{ kind: 'target', speed: 3 }, 0],
      [{ kind: 'step', direction: 'up', units: 'METRIC' }, 0],
      [{ kind: 'limit', limit: 0.001 }, 0],
      [{ kind: 'link back', device: 'FTMS' }, 5000],
    ],
  ],
  [
    "a switch away from a walking FTMS belt, and the FTMS driver's target 0, stop, reset and disconnect",
    { driver: 'FTMS', limit: 0, padMode: 'Standby' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'target', speed: 3 }, 12_000],
      [{ kind: 'driver', id: 'WALKINGPAD' }, 3000],
    ],
  ],
  [
    'a stop in the moment the link ends, while the pad holds its answers: the stop is tried',
    { driver: 'WALKINGPAD', limit: 0, padMode: 'Standby' },
    [
      [{ kind: 'limit', limit: -5 }, 300],
      [{ kind: 'target', speed: 0.5 }, 600],
      [{ kind: 'hold answers', device: 'WALKINGPAD' }, 300],
      [{ kind: 'limit', limit: -5 }, 700],
      [{ kind: 'stop' }, 0],
      [{ kind: 'link lost', device: 'WALKINGPAD' }, 300],
      [{ kind: 'driver', id: 'WALKINGPAD' }, 300],
    ],
  ],
  // Once failed: the second stop was taken for the first and not written.
  [
    'two stops in the same moment while the pad starts: each is written',
    { driver: 'WALKINGPAD', limit: 0, padMode: 'Manual' },
    [
      [{ kind: 'console stop', device: 'FTMS', status: null }, 300],
      [{ kind: 'target', speed: 2 }, 300],
      [{ kind: 'stop' }, 0],
      [{ kind: 'step', direction: 'up', units: 'METRIC' }, 0],
    ],
  ],
])('%s: no fault', async (_, start, steps) => {
  vi.useFakeTimers();
  await runSequence(start, steps);
});
