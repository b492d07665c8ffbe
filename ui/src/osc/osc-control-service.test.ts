import { NEVER, Subject } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InputMode } from '../bridge/models';
import { DEFAULT_GAME_INPUT_CONFIG, type GameInputConfig } from '../game_input/game-input-service';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import type { Units } from '../lib/units';
import { valueReader } from '../testing/settable-model';
import { INITIAL_TREADMILL_STATE, type TreadmillState } from '../treadmill/treadmill-service';
import { CONTROL_ROWS, OSC_SYNC_MS, OscControlService } from './osc-control-service';
import type { OscMessage, OscValue } from './osc-message';

let actions: string[];
let kept: Array<Array<readonly [string, OscValue]>>;
let messages: Subject<OscMessage>;
let state: TreadmillState;
let config: GameInputConfig;
let settings: AppSettings;
let surface: OscControlService;

beforeEach(async () => {
  vi.useFakeTimers();
  actions = [];
  kept = [];
  messages = new Subject();
  state = {
    ...INITIAL_TREADMILL_STATE,
    targetSpeed: 2,
    userSpeedLimit: 6,
    deviceSpeedRange: { min: 1, max: 6, step: 0.1 },
  };
  config = { ...DEFAULT_GAME_INPUT_CONFIG, autowalkEnabled: false, speedMultiplier: 1 };
  settings = { ...DEFAULT_APP_SETTINGS, units: 'METRIC', treadmill_default_startSpeed: 2.5 };
  surface = new OscControlService(
    {
      messages$: messages,
      addAddressesToWhitelist: (addresses) => actions.push(`whitelist ${addresses.length}`),
      keepAvatarParameters: (parameters) => void kept.push([...parameters]),
    },
    valueReader(() => state, {
      // The belt's rules are the treadmill service's (its own tests, and the table of the ways
      // in): here only what the surface asks for.
      requestTarget: (speed: number) => void actions.push(`target ${speed}`),
      requestStart: (speed: number) => void actions.push(`start ${speed}`),
      requestStep: (direction: 'up' | 'down', units: Units, lowest: number) =>
        void actions.push(`step ${direction} ${units} ${lowest}`),
      requestLimit: (limit: number) => void actions.push(`limit ${limit}`),
      requestStop: () => void actions.push('stop'),
      resetStatistics: async () => void actions.push('reset'),
    }),
    valueReader(() => config, {
      onHmdYawCentered$: NEVER,
      setAutowalk: (enabled: boolean) => void actions.push(`autowalk ${enabled}`),
      setCompensateHmdYaw: (enabled: boolean) => void actions.push(`yaw lock ${enabled}`),
      setSpeedMultiplier: (multiplier: number) => void actions.push(`multiplier ${multiplier}`),
      setInputMode: async (mode: InputMode) => void actions.push(`mode ${mode}`),
      centerHmdYaw: async () => void actions.push('centre'),
    }),
    valueReader(() => settings, {}),
  );
  await surface.init();
  actions = [];
});
afterEach(() => vi.useRealTimers());

const T: OscValue = { kind: 'boolean', value: true };
const F: OscValue = { kind: 'boolean', value: false };
const f = (value: number): OscValue => ({ kind: 'float', value });
const i = (value: number): OscValue => ({ kind: 'int', value });

async function receive(address: string, ...values: OscValue[]): Promise<string[]> {
  const before = actions.length;
  messages.next({ address, values });
  await vi.advanceTimersByTimeAsync(0);
  return actions.slice(before);
}

describe('the twenty addresses', () => {
  it('join the whitelist in one call', () => {
    expect(CONTROL_ROWS.size).toBe(20);
  });

  // Target 2.0, limit 6, treadmill 1 to 6 km/h, start speed 2.5, metric.
  it.each([
    ['/Quelmo/Treadmill/Enable', [T], ['start 2.5']],
    ['/Quelmo/Treadmill/Speed', [f(0.5)], ['target 3']],
    ['/Quelmo/Treadmill/SpeedUp', [T], ['step up METRIC 0.5']],
    ['/Quelmo/Treadmill/SlowDown', [T], ['step down METRIC 0.5']],
    ['/Quelmo/Walking/Enable', [T], ['autowalk true']],
    ['/Quelmo/Walking/Speed', [f(0.37)], ['multiplier 0.74']],
    ['/Quelmo/Walking/YawReset', [], ['centre']],
    ['/avatar/parameters/Quelmo/Treadmill/Enable', [T], ['start 2.5']],
    ['/avatar/parameters/Quelmo/Treadmill/Speed', [f(0.5)], ['target 3']],
    ['/avatar/parameters/Quelmo/Treadmill/SpeedUp', [T], ['step up METRIC 0.5']],
    ['/avatar/parameters/Quelmo/Treadmill/SlowDown', [T], ['step down METRIC 0.5']],
    ['/avatar/parameters/Quelmo/Walking/Enable', [T], ['autowalk true']],
    ['/avatar/parameters/Quelmo/Walking/Speed', [f(0.5)], ['multiplier 1']],
    ['/avatar/parameters/Quelmo/Walking/YawReset', [i(3)], ['centre']],
    ['/avatar/parameters/TMC_SpeedUp', [T], ['step up METRIC 0.5']],
    ['/avatar/parameters/TMC_SlowDown', [T], ['step down METRIC 0.5']],
    ['/avatar/parameters/TMC_Stop', [T], ['stop']],
    ['/avatar/parameters/TMC_Start', [T], ['start 2.5']],
    ['/avatar/parameters/TMC_Pause', [T], ['stop']],
    ['/avatar/parameters/TMC_Walk', [T], ['autowalk true']],
    ['/Quelmo/Treadmill/Enable', [F, T], ['stop']],
    ['/Quelmo/Walking/Enable', [F], ['autowalk false']],
    ['/avatar/parameters/TMC_Start', [F], []],
    // A Speed of 0 or below is a stop; any fraction above 0 asks for a speed (on the 0.1 grid).
    ['/Quelmo/Treadmill/Speed', [f(0)], ['stop']],
    ['/Quelmo/Treadmill/Speed', [f(-1)], ['stop']],
    ['/Quelmo/Treadmill/Speed', [f(0.001)], ['target 0.1']],
    ['/Quelmo/Treadmill/Speed', [f(1.5)], ['target 9']],
    ['/Quelmo/Walking/Speed', [f(7)], ['multiplier 2']],
    ['/Quelmo/Treadmill/SpeedUp', [], []],
  ])('%s %j: %j', async (address, values, expected) => {
    expect(await receive(address, ...values)).toEqual(expected);
  });

  it('acts on a change only: a button pressed, released and pressed again acts twice', async () => {
    const starts: string[] = [];
    for (const value of [T, T, F, T]) starts.push(...(await receive('/avatar/parameters/TMC_Start', value)));
    expect(starts).toEqual(['start 2.5', 'start 2.5']);
    const centrings: string[] = [];
    for (const value of [T, F]) centrings.push(...(await receive('/Quelmo/Walking/YawReset', value)));
    expect(centrings).toEqual(['centre', 'centre']);
    // Equal to its seed before the first sync: no multiplier of 2.
    expect(await receive('/avatar/parameters/Quelmo/Walking/Speed', f(1))).toEqual([]);
  });
});

describe('checked input', () => {
  it.each([
    ['a value of another kind', '/avatar/parameters/Quelmo/Walking/Enable', i(1)],
    ['a float that is not a number', '/Quelmo/Treadmill/Speed', f(Number.NaN)],
    ['an infinite float', '/avatar/parameters/Quelmo/Walking/Speed', f(Number.POSITIVE_INFINITY)],
  ])('%s neither acts nor enters the memory', async (_, address, value) => {
    const before = new Map(surface.valueMap);
    expect(await receive(address, value)).toEqual([]);
    expect(surface.valueMap).toEqual(before);
  });

  it('asks for the start speed of the settings at the moment, in the units of the settings for a step', async () => {
    settings.treadmill_default_startSpeed = 50;
    settings.units = 'IMPERIAL';
    expect(await receive('/avatar/parameters/TMC_Start', T)).toEqual(['start 50']);
    expect(await receive('/avatar/parameters/TMC_SlowDown', T)).toEqual(['step down IMPERIAL 0.5']);
  });
});

describe('the state sync', () => {
  it('hands the five parameters over once a second, then every other address received', async () => {
    state = { ...state, targetSpeed: 3 };
    await vi.advanceTimersByTimeAsync(OSC_SYNC_MS);
    expect(kept).toEqual([
      [
        ['/avatar/parameters/Quelmo/Walking/Enable', F],
        ['/avatar/parameters/Quelmo/Treadmill/Enable', T],
        ['/avatar/parameters/Quelmo/Treadmill/Speed', f(0.5)],
        ['/avatar/parameters/Quelmo/Walking/Speed', f(0.5)],
        ['/avatar/parameters/TMC_Walk', F],
      ],
    ]);
    await receive('/Quelmo/Walking/Enable', T);
    await receive('/avatar/parameters/Quelmo/Walking/Enable', i(1));
    kept = [];
    state = { ...state, userSpeedLimit: 0 };
    await vi.advanceTimersByTimeAsync(OSC_SYNC_MS);
    expect(kept.map((list) => list.map(([address, value]) => `${address} ${value.value}`))).toEqual([
      [
        '/avatar/parameters/Quelmo/Walking/Enable false',
        '/avatar/parameters/Quelmo/Treadmill/Enable true',
        '/avatar/parameters/Quelmo/Treadmill/Speed 0',
        '/avatar/parameters/Quelmo/Walking/Speed 0.5',
        '/avatar/parameters/TMC_Walk false',
        '/Quelmo/Walking/Enable true',
      ],
    ]);
  });
});
