// The belt's control as a property of the requests to the treadmill service: random sequences of
// requests (START at a speed, target, step, limit, stop, statistics reset, driver switch) and ways
// out of the app (a close request of the main window, whose quit tasks take 30 ms or 1 s and then
// keep the window open or let it go, the exit; the page lost and a new page loaded 0.1 or 1.5 s
// later), interleaved with what the treadmills do (stops at the console with and without a
// status, stop buttons whose belt spins down at 1 or 3 km/h per s still shown moving, speeds
// changed there, slow or ignored starts, lost and returning links, answers held back, silence
// with the link up, speeds refused) and waits of various lengths, run on fake time against the
// page as the app builds it (the real treadmill service, both real device drivers with their
// device services, the real game-input service, the settings and the quit tasks), with simulated
// treadmills behind the fake native side, which outlives a lost page. Each sequence draws how its
// treadmills behave: how late the FTMS treadmill answers a write (0, 30 or 50 ms), whether it
// takes speeds, where it starts when it took none, how often it reports (every 1 s or 3.3 s),
// whether it reports only while its belt moves, how slowly its belt comes down, whether it
// answers the app's stop with a status; whether the pad counts down before its belt turns, how
// late it takes a start (0, 1 or 3 s), how late it answers its status requests (0, 1 or 2.5 s, or
// 0.3 to 2.5 s in bunches) and whether its belt spinning down from its stop button runs on at a
// speed it is sent. Every
// sequence ends with a stop and quiet time (until a belt coming down slowly stands); then the
// rules in testing/belt-checks.ts hold, or the failure shows the sequence's timeline.
import fc from 'fast-check';
import { skip } from 'rxjs';
import { afterEach, it, vi } from 'vitest';
import { type AppServices, createServices } from '../app/services';
import { mainWindowStartOrder } from '../app/start-up';
import type { Units } from '../lib/units';
import { sleep } from '../lib/time';
import { beltFaults, faultReport } from '../testing/belt-checks';
import type { SimulatedTreadmill } from '../testing/belt-simulator';
import { DEVICES, type Device, Timeline } from '../testing/belt-timeline';
import { settle } from '../testing/device-fixture';
import { FakeNative } from '../testing/fake-native';
import { FUZZ_TEST_TIMEOUT_MS, fuzz } from '../testing/fuzz';
import { SimulatedFtms, type SpeedRule } from '../testing/simulated-ftms';
import { HaltingWalkingPad, WaysOut } from '../testing/way-out-driver';
import type { DeviceDriver } from './device-driver';
import type { DriverId } from './driver';

/** A wall-clock time like the app's: the drivers' "long ago" is time 0. */
const EPOCH = Date.UTC(2025, 0, 1);
/** After the last stop: the treadmills report, a reset or a switch ends. */
const QUIET_MS = 15_000;
/** The longest a belt takes to spin down to a stop: 8 km/h at 0.04 km/h per s. */
const SPIN_DOWN_MS = 200_000;
const SEED = 20_250_101;

afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

type Action =
  | { kind: 'start' | 'target'; speed: number }
  | { kind: 'step'; direction: 'up' | 'down'; units: Units }
  | { kind: 'limit'; limit: number }
  | { kind: 'stop' }
  | { kind: 'reset' }
  | { kind: 'driver'; id: DriverId }
  | { kind: 'console stop'; device: Device; status: string | null }
  /** The stop button (the pad's remote, the FTMS console) with the belt spinning down, still shown moving. */
  | { kind: 'spin-down stop'; device: Device; kmhPerS: number }
  | { kind: 'console speed'; device: Device; speed: number }
  | { kind: 'ramp'; device: Device; ms: number }
  | { kind: 'speeds'; rule: SpeedRule }
  | { kind: 'link lost' | 'link back' | 'fall silent' | 'speak again'; device: Device }
  /** The WalkingPad's answers to the page wait, or come again. */
  | { kind: 'hold answers' | 'release answers' }
  /** The main window's close button; its quit tasks take `tasksMs`, then keep the window open or let it go. */
  | { kind: 'close'; tasksMs: number; keepsOpen: boolean }
  /** The page's web process dies; a new page loads `reloadMs` later. */
  | { kind: 'page lost'; reloadMs: number };

const device = fc.constantFrom<Device>(...DEVICES);
const speedRule = fc.constantFrom<SpeedRule>(
  'takes speeds',
  'takes speeds',
  'refuses speeds while standing',
  'refuses every speed',
);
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
  { weight: 3, arbitrary: speed.map((speed) => ({ kind: 'start', speed }) as const) },
  { weight: 4, arbitrary: speed.map((speed) => ({ kind: 'target', speed }) as const) },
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
  {
    weight: 2,
    arbitrary: fc.record({ kind: fc.constant('spin-down stop'), device, kmhPerS: fc.constantFrom(1, 3) }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('console speed'), device, speed }) },
  {
    weight: 2,
    arbitrary: fc.record({
      kind: fc.constant('ramp'),
      device,
      // Slow; with a pad slow to take it or to answer, or an FTMS treadmill that reports seldom, not
      // always shown within the start timeout; or never.
      ms: fc.constantFrom(1500, 3000, 5000, 7000, Infinity),
    }),
  },
  { weight: 1, arbitrary: fc.record({ kind: fc.constantFrom('link lost', 'link back'), device }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constantFrom('fall silent', 'speak again'), device }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constantFrom('hold answers', 'release answers') }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constant('speeds'), rule: speedRule }) },
  {
    weight: 1,
    arbitrary: fc.record({
      kind: fc.constant('close'),
      tasksMs: fc.constantFrom(30, 1000),
      // Most closes are kept open, so the sequence goes on with the page taking requests again.
      keepsOpen: fc.constantFrom(true, true, true, false),
    }),
  },
  {
    weight: 1,
    arbitrary: fc.record({ kind: fc.constant('page lost'), reloadMs: fc.constantFrom(100, 1500) }),
  },
);
const setup = fc.record({
  driver: fc.constantFrom<DriverId>('WALKINGPAD', 'FTMS', 'WALKINGPAD', 'FTMS', 'VIRTUAL'),
  /** The stored limit; 0 is a fresh install's "none". */
  limit: fc.constantFrom(0, 0, 2.5, 4),
  padMode: fc.constantFrom<'Standby' | 'Manual'>('Standby', 'Manual'),
  padCountdownMs: fc.constantFrom(0, 3000),
  /** How late the pad answers its status requests. */
  padAnswerMs: fc.constantFrom(0, 0, 1000, 2500),
  /** Its answers come 0.3 to 2.5 s late in bunches instead. */
  padAnswersBunch: fc.boolean(),
  /** How long after its frame the pad takes a start. */
  padStartDelayMs: fc.constantFrom(0, 0, 1000, 3000),
  /** The pad's belt spinning down from its stop button runs on at a speed frame, or at nothing. */
  padRunsOnAtSpeed: fc.boolean(),
  answerMs: fc.constantFrom(0, 30, 50),
  speeds: speedRule,
  /** Where the FTMS belt starts with no target taken: 6 and 8 are above the limits drawn. */
  ownStartSpeed: fc.constantFrom<number | 'minimum'>('minimum', 6, 8),
  ftmsReportMs: fc.constantFrom(1000, 1000, 3300),
  /** How fast the FTMS belt comes down (km/h per s); 0: at once. */
  slowdown: fc.constantFrom(0, 0, 0.04, 0.3),
  dataOnlyMoving: fc.boolean(),
  stopStatus: fc.boolean(),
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

/** The page's services behind the belt, started in the page's own order; the others stay inert. */
const BELT_SERVICES = [
  'AppQuitService',
  'AppSettingsService',
  'WalkingPadService',
  'FtmsService',
  'TreadmillService',
  'GameInputService',
];

/** What the next close request's quit tasks do. */
interface Closing {
  tasksMs: number;
  keepsOpen: boolean;
}

/**
 * A page of the main window as the app builds it, its device drivers followed in the timeline.
 * Its quit tasks include one that takes `closing().tasksMs` and keeps the window open when asked
 * to (as a task that fails does).
 */
function buildPage(timeline: Timeline, closing: () => Closing): AppServices {
  const services = createServices();
  for (const id of ['WALKINGPAD', 'FTMS'] as const) {
    const driver = services.treadmill.driverFor(id) as DeviceDriver;
    driver.active$
      .pipe(skip(1))
      .subscribe((active) => timeline.push({ what: 'activation', id: driver.driverId(), active }));
  }
  services.appQuit.onAppQuit('BELT_TEST_TASK', async () => {
    const { tasksMs, keepsOpen } = closing();
    await sleep(tasksMs);
    return !keepsOpen;
  });
  return services;
}

/**
 * Starts the page's services behind the belt, the treadmill service followed in the timeline;
 * `start` is the first page's: it sets the settings a user had chosen.
 */
async function startPage(timeline: Timeline, services: AppServices, start?: Setup): Promise<void> {
  const { appSettings: settings, treadmill } = services;
  for (const [name, service] of mainWindowStartOrder(services)) {
    if (!BELT_SERVICES.includes(name)) continue;
    if (name === 'TreadmillService') {
      if (start) {
        settings.updateSettings({
          driver: start.driver,
          treadmill_default_userSpeedLimit: start.limit,
          walkingPad_controlMode: 'Quelmo',
        });
      }
      treadmill.driver$.subscribe((driver) => timeline.push({ what: 'driver', id: driver?.driverId() ?? null }));
      treadmill.select((s) => s.targetSpeed).subscribe((value) => timeline.push({ what: 'target', value }));
      treadmill.select((s) => s.userSpeedLimit).subscribe((value) => timeline.push({ what: 'limit', value }));
    }
    await service.init();
  }
}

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
    if (!/(Failed to|Could not) connect|^Settings saved$/.test(message)) timeline.push({ what: 'log', text: message });
    return null;
  });
  for (const cmd of GAME_INPUT_COMMANDS) native.answer(cmd, null);
  native.answer('game_input_get_input_mode', 'VRChatOSC');
  native.on('game_input_set_treadmill_speed', ({ speed }) => {
    timeline.push({ what: 'game', speed: speed as number, driver: page.treadmill.activeDriver?.driverId() ?? null });
    return null;
  });
  const ftmsTreadmill = new SimulatedFtms(native, timeline, {
    answerMs: start.answerMs,
    speeds: start.speeds,
    ownStartSpeed: start.ownStartSpeed,
    reportEveryMs: start.ftmsReportMs,
    slowdownKmhPerS: start.slowdown,
    dataOnlyMoving: start.dataOnlyMoving,
    stopStatus: start.stopStatus,
  });
  const pad = new HaltingWalkingPad(native, timeline, {
    mode: start.padMode,
    countdownMs: start.padCountdownMs,
    answerMs: start.padAnswerMs,
    answersBunch: start.padAnswersBunch,
    startDelayMs: start.padStartDelayMs,
    runsOnAt: start.padRunsOnAtSpeed ? ['speed'] : [],
  });
  const treadmills: Record<Device, SimulatedTreadmill> = { FTMS: ftmsTreadmill, WALKINGPAD: pad };
  const ways = new WaysOut(native, timeline, { FTMS: ftmsTreadmill, WALKINGPAD: pad });
  let closing: Closing = { tasksMs: 0, keepsOpen: true };
  let page = buildPage(timeline, () => closing);
  try {
    await startPage(timeline, page, start);
  } catch (error) {
    ways.lives.uninstall();
    throw error;
  }
  /** What the native side and the simulated treadmills do, which no page runs. */
  const onTreadmills = (work: () => void) => ways.lives.asNative(work);

  /**
   * Makes a request, recording it with the belts as it found them and the target it left; `asks`:
   * a START, or a speed asked by a target or a step.
   */
  const request = (text: string, stop: boolean, make: () => void, asks?: 'start' | 'speed') => {
    const { treadmill } = page;
    const entry = timeline.push({
      what: 'request',
      text,
      driver: treadmill.activeDriver?.driverId() ?? null,
      before: treadmill.state.targetSpeed,
      after: Number.NaN,
      stop,
      start: asks === 'start' ? true : undefined,
      asksSpeed: asks !== undefined && !stop ? true : undefined,
      belts: { FTMS: treadmills.FTMS.snapshot(), WALKINGPAD: treadmills.WALKINGPAD.snapshot() },
    });
    make();
    entry.after = treadmill.state.targetSpeed;
  };

  /** Performs `a`, then lets `ms` pass. */
  const perform = async (a: Action, ms: number) => {
    const { treadmill, appSettings: settings } = page;
    switch (a.kind) {
      case 'start':
        request(`requestStart(${a.speed})`, a.speed <= 0, () => treadmill.requestStart(a.speed), 'start');
        break;
      case 'target':
        request(`requestTarget(${a.speed})`, a.speed <= 0, () => treadmill.requestTarget(a.speed), 'speed');
        break;
      case 'step':
        request(
          `requestStep(${a.direction}, ${a.units})`,
          false,
          () => treadmill.requestStep(a.direction, a.units, treadmill.state.deviceSpeedRange.min),
          'speed',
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
      case 'close':
        if (!ways.pageShown) break;
        closing = { tasksMs: a.tasksMs, keepsOpen: a.keepsOpen };
        request(`close request (quit tasks ${a.tasksMs} ms, ${a.keepsOpen ? 'kept open' : 'exit'})`, true, () =>
          ways.requestClose(),
        );
        break;
      case 'page lost':
        if (!ways.pageShown) break;
        ways.losePage();
        await vi.advanceTimersByTimeAsync(a.reloadMs);
        ways.loadPage();
        page = buildPage(timeline, () => closing);
        await startPage(timeline, page);
        break;
      case 'hold answers':
        pad.hold();
        break;
      case 'release answers':
        pad.release();
        break;
      default:
        onTreadmills(() => treadmillDoes(a));
    }
    await settle();
    await vi.advanceTimersByTimeAsync(ms);
  };

  /** What a treadmill does by itself, or its user at it. */
  const treadmillDoes = (a: Action) => {
    switch (a.kind) {
      case 'console stop':
        treadmills[a.device].stopAtConsole(a.status);
        break;
      case 'spin-down stop':
        treadmills[a.device].stopAtConsole(null, a.kmhPerS);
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
      case 'fall silent':
        treadmills[a.device].fallSilent();
        break;
      case 'speak again':
        treadmills[a.device].speakAgain();
        break;
      case 'speeds':
        ftmsTreadmill.takeSpeeds(a.rule);
        break;
    }
  };

  /**
   * Ends the treadmills' silence and answers what was held, stops, and waits for the belts to
   * settle; answers the faults.
   */
  const finish = async () => {
    onTreadmills(() => {
      for (const simulated of Object.values(treadmills)) simulated.speakAgain();
    });
    pad.release();
    await settle();
    request('requestStop()', true, () => page.treadmill.requestStop());
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    // A belt that comes down slowly may still spin down.
    for (let waited = 0; waited < SPIN_DOWN_MS && DEVICES.some((d) => treadmills[d].moving); waited += QUIET_MS)
      await vi.advanceTimersByTimeAsync(QUIET_MS);
    return beltFaults(timeline, {
      belts: { FTMS: treadmills.FTMS.snapshot(), WALKINGPAD: treadmills.WALKINGPAD.snapshot() },
      ranges: { FTMS: treadmills.FTMS.range, WALKINGPAD: treadmills.WALKINGPAD.range },
    });
  };

  return { timeline, perform, finish, uninstall: () => ways.lives.uninstall() };
}

type Step = [Action, number];

/**
 * Runs one sequence and its final stop; a fault fails it with the timeline, and so does a game
 * that never walked on a treadmill when `walks` says it must.
 */
async function runSequence(start: Setup, steps: Step[], walks = false): Promise<void> {
  let b: Awaited<ReturnType<typeof belt>> | undefined;
  try {
    b = await belt(start);
    for (const [a, ms] of steps) await b.perform(a, ms);
    const faults = await b.finish();
    const walked = b.timeline.entries.some((e) => e.what === 'game' && e.speed > 0 && e.driver !== 'VIRTUAL');
    if (process.env.DEBUG_TL) faults.push({ index: 0, text: 'debug' });
    if (walks && !walked) faults.push({ index: b.timeline.entries.length, text: 'the game never walked' });
    if (faults.length > 0) throw new Error(faultReport(b.timeline, faults));
  } finally {
    b?.uninstall();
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
        (start, steps) => runSequence(start, steps),
      ),
      500,
      SEED,
    );
  },
  FUZZ_TEST_TIMEOUT_MS,
);

/** How the hand-picked sequences' treadmills behave unless they say otherwise. */
const USUAL: Setup = {
  driver: 'FTMS',
  limit: 0,
  padMode: 'Standby',
  padCountdownMs: 0,
  padAnswerMs: 0,
  padAnswersBunch: false,
  padStartDelayMs: 0,
  padRunsOnAtSpeed: false,
  answerMs: 0,
  speeds: 'takes speeds',
  ownStartSpeed: 'minimum',
  ftmsReportMs: 1000,
  slowdown: 0,
  dataOnlyMoving: false,
  stopStatus: false,
};

// Sound sequences at the edges of the rules, which the checks must let pass, sequences that
// once failed, and the treadmills of the field: late answers, refused speeds, silence.
it.each<[string, Partial<Setup>, Step[]]>([
  [
    'a START right after the first report of a belt stopped at the console as it started: the report shows no stop',
    { driver: 'FTMS' },
    [
      [{ kind: 'start', speed: 1.7 }, 101],
      [{ kind: 'spin-down stop', device: 'FTMS', kmhPerS: 1 }, 699],
      [{ kind: 'start', speed: 0.5 }, 300],
      [{ kind: 'target', speed: 0.3 }, 2500],
    ],
  ],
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
      [{ kind: 'hold answers' }, 300],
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
  [
    'a stop behind a stream of speeds to a treadmill that answers in 50 ms: the stop goes next',
    { driver: 'FTMS', answerMs: 50 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 3 }, 3000],
      [{ kind: 'target', speed: 3.5 }, 0],
      [{ kind: 'step', direction: 'up', units: 'METRIC' }, 0],
      [{ kind: 'target', speed: 2.5 }, 0],
      [{ kind: 'step', direction: 'down', units: 'IMPERIAL' }, 0],
      [{ kind: 'target', speed: 4 }, 0],
      [{ kind: 'stop' }, 2000],
    ],
  ],
  // The raised target waits behind the start's own speed; when that is answered, it and the
  // start go to the native queue, and the stop comes while the first waits for the answer to
  // its Request Control.
  [
    'a stop right after a start and a speed were called, to a treadmill that answers in 50 ms: neither is written',
    { driver: 'FTMS', answerMs: 50 },
    [
      [{ kind: 'stop' }, 2258],
      [{ kind: 'target', speed: 0.5 }, 92],
      [{ kind: 'target', speed: 1.5 }, 61],
      [{ kind: 'stop' }, 1000],
    ],
  ],
  [
    'a treadmill that refuses speeds while standing starts at its own 8 km/h, above the limit of 2.5',
    { driver: 'FTMS', limit: 2.5, answerMs: 30, speeds: 'refuses speeds while standing', ownStartSpeed: 8 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 2 }, 8000],
      [{ kind: 'stop' }, 1000],
    ],
  ],
  [
    'a treadmill that refuses every speed starts at its own 6 km/h, above the limit of 4',
    { driver: 'FTMS', limit: 4, answerMs: 50, speeds: 'refuses every speed', ownStartSpeed: 6 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 3 }, 8000],
      [{ kind: 'stop' }, 1000],
    ],
  ],
  // Once failed: the start asked again replaced the one whose frames were queued, and the
  // lowered target waited for its writes, which trusted the speed the pad had shown.
  [
    'a START over a start under way, then a lower target at once: the lower target is written',
    { driver: 'WALKINGPAD', limit: 0, padMode: 'Manual', padCountdownMs: 0, answerMs: 0 },
    [
      [{ kind: 'stop' }, 581],
      [{ kind: 'target', speed: 0.5 }, 219],
      [{ kind: 'start', speed: 20 }, 0],
      [{ kind: 'target', speed: 0.5 }, 300],
    ],
  ],
  // Once failed: a limit lowered under a belt whose treadmill refuses every speed stopped nothing.
  [
    'a lower limit under a belt whose treadmill refuses every speed: the belt is stopped',
    { driver: 'FTMS', limit: 0, answerMs: 50, speeds: 'refuses every speed', ownStartSpeed: 8 },
    [
      [{ kind: 'target', speed: 0.5 }, 300],
      [{ kind: 'start', speed: 0.9 }, 1210],
      [{ kind: 'limit', limit: -5 }, 2500],
    ],
  ],
  // Once failed: a START while the start of an earlier one was still being written wrote a
  // second start once the answers came.
  [
    'a START while a start is being written, the answers held: one start',
    { driver: 'WALKINGPAD', limit: 2.5, padMode: 'Standby', padCountdownMs: 0, answerMs: 0 },
    [
      [{ kind: 'start', speed: 6 }, 125],
      [{ kind: 'hold answers' }, 2454],
      [{ kind: 'start', speed: 2.5 }, 21],
      [{ kind: 'start', speed: 0.5 }, 5000],
    ],
  ],
  // Evidence from before a stop says nothing about a start after it: not the last report of a
  // belt above the limit, to a treadmill that refuses a speed while standing.
  [
    'a START right after the app stopped a belt last reported above the limit: the start is not stopped for it',
    { driver: 'FTMS', limit: 4, speeds: 'refuses speeds while standing', ownStartSpeed: 8 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 3 }, 200],
      [{ kind: 'stop' }, 100],
      [{ kind: 'start', speed: 3 }, 5000],
    ],
  ],
  // Nor a late status asked before the stop that shows the belt running: the first status asked
  // after the new start shows the pad standing, as it has not taken the start yet.
  [
    'a START right after a stop, to a pad that answers 1 s late and takes a start 3 s late: it stays under way',
    { driver: 'WALKINGPAD', padMode: 'Manual', padAnswerMs: 1000, padStartDelayMs: 3000 },
    [
      [{ kind: 'stop' }, 2000],
      [{ kind: 'start', speed: 2 }, 6450],
      [{ kind: 'target', speed: 3 }, 50],
      [{ kind: 'stop' }, 100],
      [{ kind: 'start', speed: 2 }, 12_000],
    ],
  ],
  // A belt spinning down from the app's stop is no belt under way, however long it takes: the
  // lowered limit holds the start back until the app's stop no longer explains the belt.
  [
    'a START while the belt spins down slowly above a lowered limit: the game does not walk on it',
    { driver: 'FTMS', slowdown: 0.3 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 6 }, 5000],
      [{ kind: 'stop' }, 500],
      [{ kind: 'limit', limit: 2 }, 500],
      [{ kind: 'start', speed: 2 }, 20_000],
    ],
  ],
  [
    'a lower target while the speed ahead of a start is on its way (answers in 50 ms): written at once',
    { driver: 'FTMS', answerMs: 50 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 3 }, 150],
      [{ kind: 'target', speed: 2 }, 1500],
    ],
  ],
  [
    'a pad that falls silent while its user walks, then a stop',
    { driver: 'WALKINGPAD', padMode: 'Manual', padCountdownMs: 3000 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 2 }, 6000],
      [{ kind: 'fall silent', device: 'WALKINGPAD' }, 1000],
      [{ kind: 'stop' }, 5000],
    ],
  ],
  // The ways out: the page halts at a close request whatever the treadmill's answers wait for, asks
  // for nothing but stops until its quit tasks keep the window open or a new page has loaded, and
  // nothing at all once the app exits.
  [
    'a close during a walk on a treadmill that answers 50 ms late, kept open by the quit tasks, then a START',
    { driver: 'FTMS', answerMs: 50 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 3 }, 5000],
      [{ kind: 'target', speed: 4 }, 20],
      [{ kind: 'close', tasksMs: 1000, keepsOpen: true }, 300],
      [{ kind: 'start', speed: 3 }, 1000],
      [{ kind: 'start', speed: 3 }, 5000],
    ],
  ],
  [
    'a close during a walk on a pad whose answers are held, kept open',
    { driver: 'WALKINGPAD', padMode: 'Manual', padAnswerMs: 1000 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 2 }, 6000],
      [{ kind: 'hold answers' }, 0],
      [{ kind: 'target', speed: 3 }, 0],
      [{ kind: 'close', tasksMs: 30, keepsOpen: true }, 2000],
      [{ kind: 'release answers' }, 2000],
    ],
  ],
  [
    'a page lost 0.03 s into a close during a walk: the new page takes requests',
    { driver: 'WALKINGPAD', padMode: 'Manual' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 2 }, 6000],
      [{ kind: 'close', tasksMs: 1000, keepsOpen: true }, 30],
      [{ kind: 'page lost', reloadMs: 100 }, 1000],
      [{ kind: 'start', speed: 2 }, 8000],
    ],
  ],
  [
    'an exit during a walk, then a START and a target: nothing but stops',
    { driver: 'FTMS' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 3 }, 5000],
      [{ kind: 'close', tasksMs: 30, keepsOpen: false }, 1000],
      [{ kind: 'start', speed: 3 }, 1000],
      [{ kind: 'target', speed: 4 }, 3000],
    ],
  ],
  // The stops at the treadmill: its user stopped it, and the app neither runs it on nor ignores
  // a START that follows.
  [
    "a pad's stop button spins its belt down at 3 km/h per s, on a pad that runs on at a speed: none is written",
    { driver: 'WALKINGPAD', padMode: 'Manual', padRunsOnAtSpeed: true },
    [
      [{ kind: 'stop' }, 500],
      // Past the 10 s after the start, when the app sends a belt that strayed its target again.
      [{ kind: 'start', speed: 5 }, 12_000],
      [{ kind: 'spin-down stop', device: 'WALKINGPAD', kmhPerS: 3 }, 8000],
    ],
  ],
  [
    "a pad's stop button at 1 km/h per s, its statuses late in bunches, on a pad that runs on at a speed: none is written",
    { driver: 'WALKINGPAD', padMode: 'Manual', padRunsOnAtSpeed: true, padAnswersBunch: true },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 5 }, 12_000],
      [{ kind: 'spin-down stop', device: 'WALKINGPAD', kmhPerS: 1 }, 8000],
    ],
  ],
  [
    "a pad's stop button at 1 km/h per s, its statuses late in bunches, then a lower limit and a step: none is written",
    { driver: 'WALKINGPAD', padMode: 'Manual', padRunsOnAtSpeed: true, padAnswersBunch: true },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 5 }, 12_000],
      [{ kind: 'spin-down stop', device: 'WALKINGPAD', kmhPerS: 1 }, 2600],
      [{ kind: 'limit', limit: 3 }, 300],
      [{ kind: 'step', direction: 'down', units: 'METRIC' }, 8000],
    ],
  ],
  [
    'a START 0.5 s into the spin-down of a stop at the FTMS console, before a report shows it: the stop wins',
    { driver: 'FTMS' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 5 }, 5000],
      [{ kind: 'spin-down stop', device: 'FTMS', kmhPerS: 1 }, 500],
      [{ kind: 'start', speed: 3 }, 10_000],
    ],
  ],
  [
    'a START once two reports show the spin-down of a stop at the FTMS console: its start is written',
    { driver: 'FTMS' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 5 }, 5000],
      [{ kind: 'spin-down stop', device: 'FTMS', kmhPerS: 1 }, 2100],
      [{ kind: 'start', speed: 3 }, 10_000],
    ],
  ],
  // Once failed: the belt still above the START's lower target was taken as running under it.
  [
    'a START just before a report, once reports show a console stop, its target below the spinning-down belt: its start is written',
    { driver: 'FTMS', answerMs: 30, speeds: 'refuses every speed', ownStartSpeed: 8 },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'start', speed: 6 }, 2000],
      [{ kind: 'spin-down stop', device: 'FTMS', kmhPerS: 1 }, 5500],
      [{ kind: 'start', speed: 0.3 }, 3000],
    ],
  ],
  // Once failed: a speed that waited behind another went out after the report of the slowing.
  [
    'a raised target, then a lower START just before a report of a console stop: the speed queued behind is held back',
    { driver: 'FTMS', answerMs: 30, speeds: 'refuses speeds while standing', ownStartSpeed: 6, slowdown: 0.3 },
    [
      [{ kind: 'stop' }, 3319],
      [{ kind: 'target', speed: 0.5 }, 4019],
      [{ kind: 'spin-down stop', device: 'FTMS', kmhPerS: 1 }, 1693],
      [{ kind: 'target', speed: 8 }, 0],
      [{ kind: 'start', speed: 3.7 }, 3000],
    ],
  ],
  // Once failed: the answer to the second of two stops, after the first's showed the belt
  // standing, dropped the START as a stop at the treadmill.
  [
    'two stops of the app in one moment, then a START, to a treadmill that answers each with a status',
    { driver: 'FTMS', answerMs: 50, slowdown: 0.04, stopStatus: true },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'target', speed: 20 }, 921],
      [{ kind: 'target', speed: -1 }, 1079],
      [{ kind: 'stop' }, 0],
      [{ kind: 'start', speed: 0.5 }, 2500],
    ],
  ],
  // A lower limit while the belt comes down to the first gives it no more time than the first.
  [
    'a limit of 5, then of 2, under a belt at 8 coming down at 0.3 km/h per s: stopped within the bound of 5',
    { driver: 'FTMS', slowdown: 0.3 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 8 }, 5000],
      [{ kind: 'limit', limit: 5 }, 1000],
      [{ kind: 'limit', limit: 2 }, 20_000],
    ],
  ],
])('%s: no fault', async (_, start, steps) => {
  vi.useFakeTimers();
  await runSequence({ ...USUAL, ...start }, steps);
});

// The treadmills of the field, on which the user must get to walk, and whose belts must stay
// under way for a start they follow, however late they show it.
it.each<[string, Partial<Setup>, Step[]]>([
  [
    'a pad that answers its status requests 2.5 s late, then a START',
    { driver: 'WALKINGPAD', padMode: 'Manual', padAnswerMs: 2500 },
    [
      [{ kind: 'stop' }, 3000],
      [{ kind: 'start', speed: 2 }, 15_000],
    ],
  ],
  [
    'a pad that takes its start 3 s after the frame, counts down 3 s and answers 1 s late',
    { driver: 'WALKINGPAD', padMode: 'Manual', padStartDelayMs: 3000, padCountdownMs: 3000, padAnswerMs: 1000 },
    [
      [{ kind: 'stop' }, 3000],
      [{ kind: 'start', speed: 2 }, 15_000],
    ],
  ],
  [
    'a stream of targets from standing on the pad',
    { driver: 'WALKINGPAD', padMode: 'Standby' },
    [
      [{ kind: 'target', speed: 1 }, 200],
      [{ kind: 'target', speed: 1.5 }, 200],
      [{ kind: 'step', direction: 'up', units: 'METRIC' }, 200],
      [{ kind: 'target', speed: 2.5 }, 200],
      [{ kind: 'step', direction: 'up', units: 'IMPERIAL' }, 200],
      [{ kind: 'target', speed: 3 }, 200],
      [{ kind: 'target', speed: 3.5 }, 200],
      [{ kind: 'step', direction: 'down', units: 'METRIC' }, 200],
      [{ kind: 'target', speed: 4 }, 200],
      [{ kind: 'target', speed: 2 }, 10_000],
    ],
  ],
  [
    'an FTMS treadmill that reports every 3.3 s, walked on for 20 s',
    { driver: 'FTMS', ftmsReportMs: 3300, answerMs: 30 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 3 }, 20_000],
      [{ kind: 'target', speed: 4 }, 5000],
    ],
  ],
  [
    'an FTMS treadmill that reports only while its belt moves, walked on, stopped and walked on again',
    { driver: 'FTMS', dataOnlyMoving: true },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 3 }, 8000],
      [{ kind: 'stop' }, 4000],
      [{ kind: 'start', speed: 2 }, 8000],
    ],
  ],
  [
    'a belt 6 km/h above a lowered limit, coming down at 0.3 km/h per s: stopped once its time is up',
    { driver: 'FTMS', slowdown: 0.3 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 8 }, 5000],
      [{ kind: 'limit', limit: 2 }, 20_000],
    ],
  ],
  [
    'a belt 2 km/h above a lowered limit, coming down at 0.3 km/h per s: down in time',
    { driver: 'FTMS', slowdown: 0.3 },
    [
      [{ kind: 'stop' }, 1000],
      [{ kind: 'start', speed: 8 }, 5000],
      [{ kind: 'limit', limit: 6 }, 12_000],
    ],
  ],
  [
    'a close kept open by the quit tasks, then a START',
    { driver: 'FTMS' },
    [
      [{ kind: 'stop' }, 500],
      [{ kind: 'close', tasksMs: 1000, keepsOpen: true }, 2000],
      [{ kind: 'start', speed: 3 }, 5000],
    ],
  ],
])('%s: the game walks, no fault', async (_, start, steps) => {
  vi.useFakeTimers();
  await runSequence({ ...USUAL, ...start }, steps, true);
});
