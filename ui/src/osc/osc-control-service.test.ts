import { Subject } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Units } from '../lib/units';
import { INITIAL_TREADMILL_STATE, type TreadmillState } from '../treadmill/treadmill-service';
import { CONTROL_ROWS, OSC_SYNC_MS, OscControlService } from './osc-control-service';
import type { OscMessage, OscValue } from './osc-message';

let actions: string[];
let kept: Array<Array<readonly [string, OscValue]>>;
let messages: Subject<OscMessage>;
let state: TreadmillState;
let config: { autowalkEnabled: boolean; speedMultiplier: number };
let settings: { units: Units; treadmill_default_startSpeed: number };
let surface: OscControlService;

beforeEach(async () => {
  vi.useFakeTimers();
  actions = [];
  kept = [];
  messages = new Subject();
  state = { ...INITIAL_TREADMILL_STATE, targetSpeed: 2, userSpeedLimit: 6, deviceSpeedRange: { min: 1, max: 6, step: 0.1 } };
  config = { autowalkEnabled: false, speedMultiplier: 1 };
  settings = { units: 'METRIC', treadmill_default_startSpeed: 2.5 };
  surface = new OscControlService(
    {
      messages$: messages,
      addAddressesToWhitelist: (addresses) => actions.push(`whitelist ${addresses.length}`),
      keepAvatarParameters: (parameters) => void kept.push([...parameters]),
    },
    {
      get currentState() {
        return state;
      },
      setTargetSpeed: (speed) => {
        actions.push(`target ${speed}`);
        state = { ...state, targetSpeed: speed };
      },
    },
    {
      get currentConfig() {
        return config;
      },
      setAutowalk: (enabled) => void actions.push(`autowalk ${enabled}`),
      setSpeedMultiplier: (multiplier) => void actions.push(`multiplier ${multiplier}`),
      centerHmdYaw: async () => void actions.push('centre'),
    },
    { get settingsSync() {
      return settings;
    } },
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
    ['/Quelmo/Treadmill/Enable', [T], ['target 2.5']],
    ['/Quelmo/Treadmill/Speed', [f(0.5)], ['target 3']],
    ['/Quelmo/Treadmill/SpeedUp', [T], ['target 2.5']],
    ['/Quelmo/Treadmill/SlowDown', [T], ['target 1.5']],
    ['/Quelmo/Walking/Enable', [T], ['autowalk true']],
    ['/Quelmo/Walking/Speed', [f(0.37)], ['multiplier 0.74']],
    ['/Quelmo/Walking/YawReset', [], ['centre']],
    ['/avatar/parameters/Quelmo/Treadmill/Enable', [T], ['target 2.5']],
    ['/avatar/parameters/Quelmo/Treadmill/Speed', [f(0.5)], ['target 3']],
    ['/avatar/parameters/Quelmo/Treadmill/SpeedUp', [T], ['target 2.5']],
    ['/avatar/parameters/Quelmo/Treadmill/SlowDown', [T], ['target 1.5']],
    ['/avatar/parameters/Quelmo/Walking/Enable', [T], ['autowalk true']],
    ['/avatar/parameters/Quelmo/Walking/Speed', [f(0.5)], ['multiplier 1']],
    ['/avatar/parameters/Quelmo/Walking/YawReset', [i(3)], ['centre']],
    ['/avatar/parameters/TMC_SpeedUp', [T], ['target 2.5']],
    ['/avatar/parameters/TMC_SlowDown', [T], ['target 1.5']],
    ['/avatar/parameters/TMC_Stop', [T], ['target 0']],
    ['/avatar/parameters/TMC_Start', [T], ['target 2.5']],
    ['/avatar/parameters/TMC_Pause', [T], ['target 0']],
    ['/avatar/parameters/TMC_Walk', [T], ['autowalk true']],
    ['/Quelmo/Treadmill/Enable', [F, T], ['target 0']],
    ['/Quelmo/Walking/Enable', [F], ['autowalk false']],
    ['/avatar/parameters/TMC_Start', [F], []],
    ['/Quelmo/Treadmill/Speed', [f(0)], ['target 1']],
    ['/Quelmo/Treadmill/Speed', [f(1.5)], ['target 6']],
    ['/Quelmo/Walking/Speed', [f(7)], ['multiplier 2']],
    ['/Quelmo/Treadmill/SpeedUp', [], []],
  ])('%s %j: %j', async (address, values, expected) => {
    expect(await receive(address, ...values)).toEqual(expected);
  });

  it('acts on a change only: a button pressed, released and pressed again acts twice', async () => {
    const starts: string[] = [];
    for (const value of [T, T, F, T]) starts.push(...(await receive('/avatar/parameters/TMC_Start', value)));
    expect(starts).toEqual(['target 2.5', 'target 2.5']);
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

  it.each([
    ['a start speed above the limit', 50, '/avatar/parameters/TMC_Start', 'target 6'],
    ['a start speed below the treadmill', 0.2, '/Quelmo/Treadmill/Enable', 'target 1'],
  ])('holds %s to the range and the limit', async (_, startSpeed, address, expected) => {
    settings.treadmill_default_startSpeed = startSpeed;
    expect(await receive(address, T)).toEqual([expected]);
  });
});

describe('speed steps', () => {
  beforeEach(() => {
    state = { ...state, deviceSpeedRange: { min: 0.5, max: 10, step: 0.1 } };
  });

  it.each([
    ['METRIC', 2, 2.5, 1.5],
    ['METRIC', 2.3, 2.5, 2],
    ['METRIC', 0, 0.5, 0.5],
    ['METRIC', 0.5, 1, 0.5],
    ['METRIC', 5.9, 6, 5.5],
    ['IMPERIAL', 3, 3.218688, 2.414016],
    ['IMPERIAL', 5.8, 6, 5.632704],
  ])('%s from %s: up %s, down %s', async (units, target, up, down) => {
    settings.units = units as Units;
    state = { ...state, targetSpeed: target };
    const [upTo] = await receive('/Quelmo/Treadmill/SpeedUp', T);
    state = { ...state, targetSpeed: target };
    const [downTo] = await receive('/avatar/parameters/TMC_SlowDown', T);
    expect([Number(upTo.split(' ')[1]), Number(downTo.split(' ')[1])].map((v) => v.toFixed(6)))
      .toEqual([up, down].map((v) => v.toFixed(6)));
  });
});

describe('the state sync', () => {
  it('hands the five parameters over once a second, then every other address received', async () => {
    state = { ...state, targetSpeed: 3 };
    await vi.advanceTimersByTimeAsync(OSC_SYNC_MS);
    expect(kept).toEqual([[
      ['/avatar/parameters/Quelmo/Walking/Enable', F],
      ['/avatar/parameters/Quelmo/Treadmill/Enable', T],
      ['/avatar/parameters/Quelmo/Treadmill/Speed', f(0.5)],
      ['/avatar/parameters/Quelmo/Walking/Speed', f(0.5)],
      ['/avatar/parameters/TMC_Walk', F],
    ]]);
    await receive('/Quelmo/Walking/Enable', T);
    await receive('/avatar/parameters/Quelmo/Walking/Enable', i(1));
    kept = [];
    state = { ...state, userSpeedLimit: 0 };
    await vi.advanceTimersByTimeAsync(OSC_SYNC_MS);
    expect(kept.map((list) => list.map(([address, value]) => `${address} ${value.value}`))).toEqual([[
      '/avatar/parameters/Quelmo/Walking/Enable false',
      '/avatar/parameters/Quelmo/Treadmill/Enable true',
      '/avatar/parameters/Quelmo/Treadmill/Speed 0',
      '/avatar/parameters/Quelmo/Walking/Speed 0.5',
      '/avatar/parameters/TMC_Walk false',
      '/Quelmo/Walking/Enable true',
    ]]);
  });
});
