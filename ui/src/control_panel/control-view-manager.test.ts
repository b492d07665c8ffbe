import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BehaviorSubject, NEVER, distinctUntilChanged, map } from 'rxjs';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import type { WalkingPadStatus } from '../bridge/models';
import { DEFAULT_GAME_INPUT_CONFIG, type GameInputConfig } from '../game_input/game-input-service';
import { FakeNative } from '../testing/fake-native';
import { NO_STATS } from '../testing/fake-walking-services';
import { readerOver } from '../testing/settable-model';
import type { SessionStats } from '../stats/ports';
import type { Units } from '../lib/units';
import { INITIAL_TREADMILL_STATE, type TreadmillState } from '../treadmill/treadmill-service';
import { type ButtonId, type ControlViewState, ControlViewManager } from './control-view-manager';
import { type StepIndicators, distanceText, fraction, nextStepIndicators, sliderMultiplier } from './panel-values';

describe('panel arithmetic', () => {
  it.each([
    [-1, 0],
    [-0.05, 0.95],
    [0, 1.0],
    [0.09, 1.09],
    [0.5, 1.5],
    [1, 2.0],
    [3, 2.0],
  ])('slider %s gives multiplier %s', (position, multiplier) => {
    expect(sliderMultiplier(position)).toBe(multiplier);
  });

  it.each([
    [0, 'METRIC', '0KM'],
    [1234.5, 'METRIC', '1.23KM'],
    [1150, 'METRIC', '1.15KM'],
    [1500, 'METRIC', '1.5KM'],
    [100000, 'METRIC', '100KM'],
    [1609.344, 'IMPERIAL', '0.99MI'],
    [1000, 'IMPERIAL', '0.62MI'],
  ] as const)('%s m in %s reads %s', (metres, units, text) => {
    expect(distanceText(metres, units)).toBe(text);
  });

  it('fraction is 1 when the ends meet', () => {
    expect(fraction(0, 0, 0)).toBe(1);
    expect(fraction(1, 5, 3)).toBe(0.5);
    expect(fraction(1, 5, 9)).toBe(1);
  });

  it('chevrons: third alone, then first, second, third, first', () => {
    const seen: StepIndicators[] = [];
    let current: StepIndicators = [true, true, true];
    for (let i = 0; i < 5; i++) seen.push((current = nextStepIndicators(current)));
    expect(seen).toEqual([
      [false, false, true],
      [true, false, false],
      [false, true, false],
      [false, false, true],
      [true, false, false],
    ]);
  });
});

class FakeTreadmill {
  readonly subject = new BehaviorSubject<TreadmillState>({ ...INITIAL_TREADMILL_STATE });
  readonly state$ = this.subject.asObservable();
  readonly calls: Array<[string, unknown]> = [];
  get state() {
    return this.subject.value;
  }
  select<R>(project: (state: TreadmillState) => R) {
    return this.subject.pipe(map(project), distinctUntilChanged());
  }
  set(patch: Partial<TreadmillState>) {
    this.subject.next({ ...this.subject.value, ...patch });
  }
  requestTarget(speed: number) {
    this.calls.push(['target', speed]);
  }
  requestStart(speed: number) {
    this.calls.push(['start', speed]);
  }
  requestStep(direction: 'up' | 'down', _units: Units, lowest: number) {
    this.calls.push([`step ${direction}`, lowest]);
  }
  requestLimit(limit: number) {
    this.calls.push(['limit', limit]);
  }
  requestStop() {
    this.calls.push(['stop', undefined]);
  }
  async resetStatistics() {
    this.calls.push(['reset', undefined]);
  }
}

const WALKING = {
  connected: true,
  running: true,
  currentSpeed: 2,
  targetSpeed: 2,
  userSpeedLimit: 6,
  deviceSpeedRange: { min: 0.5, max: 6, step: 0.1 },
  stepsSupported: true,
} satisfies Partial<TreadmillState>;

let treadmill: FakeTreadmill;
let config: BehaviorSubject<GameInputConfig>;
let settings: BehaviorSubject<AppSettings>;
let walkingPadStatus: BehaviorSubject<WalkingPadStatus | null>;
let walkingPadActive: BehaviorSubject<boolean>;
let totals: BehaviorSubject<SessionStats>;
let gameInputCalls: Array<[string, unknown]>;
let manager: ControlViewManager;
let record: ControlViewState;

beforeEach(() => {
  vi.useFakeTimers();
  new FakeNative().install();
  treadmill = new FakeTreadmill();
  config = new BehaviorSubject<GameInputConfig>({ ...DEFAULT_GAME_INPUT_CONFIG });
  settings = new BehaviorSubject<AppSettings>({ ...DEFAULT_APP_SETTINGS });
  walkingPadStatus = new BehaviorSubject<WalkingPadStatus | null>(null);
  walkingPadActive = new BehaviorSubject(false);
  totals = new BehaviorSubject<SessionStats>({ ...NO_STATS });
  gameInputCalls = [];
  const note = (name: string) => (value?: unknown) => {
    gameInputCalls.push([name, value]);
  };
  manager = new ControlViewManager({
    treadmill,
    gameInput: readerOver(config, {
      onHmdYawCentered$: NEVER,
      setCompensateHmdYaw: note('yaw'),
      setAutowalk: note('autowalk'),
      setSpeedMultiplier: note('multiplier'),
      centerHmdYaw: async () => note('centre')(),
      setInputMode: async (mode: GameInputConfig['mode']) => note('mode')(mode),
    }),
    osc: { vrcOscAvailable$: new BehaviorSubject(true) },
    appSettings: readerOver(settings, {
      updateSettings: (patch: Partial<AppSettings>) => settings.next({ ...settings.value, ...patch }),
      saveSettings: async () => true,
    }),
    walkingPad: { state: { value$: walkingPadStatus } },
    walkingPadDriver: { active$: walkingPadActive },
    stats: readerOver(totals, {}),
    settingsWindow: { openWindow: async () => {} },
    appVersion: async () => '0.2.6',
  });
  manager.state$.subscribe((s) => (record = s));
});
afterEach(() => {
  void manager.dispose();
  FakeNative.uninstall();
  vi.useRealTimers();
});

async function release(id: ButtonId) {
  await manager.onReleaseButton(id);
}

describe('the display record', () => {
  it('shows no treadmill as disconnected, with the OSC light and version from their sources', async () => {
    await vi.advanceTimersByTimeAsync(0);
    expect(record).toMatchObject({
      disconnectedIndicator: true,
      connectedIndicator: false,
      runningIndicator: false,
      pauseIndicator: false,
      standbyIndicator: false,
      oscQueryIndicator: true,
      appVersion: '0.2.6',
      maxSpeedDial: 1,
      distance: '0KM',
      inputOscIndicator: true,
      inputXInputIndicator: false,
    });
  });

  it.each([
    // driver active, mode, connected, running: standby, running, pause
    [true, 'Standby', true, false, true, false, false],
    [true, 'Standby', false, false, false, false, false],
    [false, 'Standby', true, false, false, false, true], // another driver is active
    [true, 'Manual', true, true, false, true, false],
  ] as const)(
    'WalkingPad active %s in %s, connected %s, running %s: standby %s, running %s, pause %s',
    (active, mode, connected, running, standby, runningLit, pause) => {
      walkingPadActive.next(active);
      walkingPadStatus.next({ mode } as WalkingPadStatus);
      treadmill.set({ connected, running });
      expect([record.standbyIndicator, record.runningIndicator, record.pauseIndicator]).toEqual([
        standby,
        runningLit,
        pause,
      ]);
    },
  );

  it('converts speeds for display and switches the distance text with the units at once', async () => {
    treadmill.set({ ...WALKING, targetSpeed: 2.414016 });
    totals.next({ ...NO_STATS, totalSteps: 10, totalDistance: 1609.344 });
    expect(record).toMatchObject({ targetSpeed: 2.414016, distance: '1.6KM', units: 'METRIC' });
    await release('UNITS_SWITCH');
    expect(record.units).toBe('IMPERIAL');
    expect(record.targetSpeed).toBeCloseTo(1.5, 6);
    expect(record.currentSpeed).toBeCloseTo(1.242742384, 9);
    expect(record.distance).toBe('0.99MI');
  });

  it('advances the chevrons once per growth, all lit at a standing belt or a total of 0', () => {
    treadmill.set(WALKING);
    const seen: StepIndicators[] = [record.stepIndicators];
    for (const steps of [5, 5, 9, 12]) {
      totals.next({ ...NO_STATS, totalSteps: steps });
      seen.push(record.stepIndicators);
    }
    treadmill.set({ currentSpeed: 0 });
    seen.push(record.stepIndicators);
    treadmill.set({ currentSpeed: 2 });
    totals.next({ ...NO_STATS, totalSteps: 13 });
    seen.push(record.stepIndicators);
    const T = true,
      F = false;
    expect(seen).toEqual([
      [T, T, T],
      [F, F, T],
      [F, F, T],
      [T, F, F],
      [F, T, F],
      [T, T, T],
      [F, F, T],
    ]);
    expect(record.steps).toBe(13);
  });

  it('maps the walk multiplier onto the slider and the game-input flags onto the lights', () => {
    config.next({ autowalkEnabled: true, compensateHmdYaw: true, speedMultiplier: 1.5, mode: 'XInput' });
    expect(record).toMatchObject({
      walkMultiplierSlider: 0.5,
      walkIndicator: true,
      yawLockIndicator: true,
      inputXInputIndicator: true,
      inputOscIndicator: false,
    });
  });
});

describe('buttons', () => {
  it.each([
    // state, button, calls
    [{ connected: true, running: false, userSpeedLimit: 6 }, 'TREADMILL_START', [['start', 2]]],
    [{ connected: true, running: false, userSpeedLimit: 1.5 }, 'TREADMILL_START', [['start', 1.5]]],
    [WALKING, 'TREADMILL_START', []],
    [{ connected: false }, 'TREADMILL_START', []],
    [{ connected: false }, 'TREADMILL_STOP', [['stop', undefined]]],
    [WALKING, 'TARGET_SPEED_UP', [['step up', 0.5]]],
    [WALKING, 'TARGET_SPEED_DOWN', [['step down', 0.5]]],
    [{ ...WALKING, running: false }, 'TARGET_SPEED_UP', []],
    [WALKING, 'RESET_STATS', [['reset', undefined]]],
    [WALKING, 'MAX_SPEED_UP', [['limit', 6]]], // stops at the device maximum
    [WALKING, 'MAX_SPEED_DOWN', [['limit', 5.5]]],
    [{ connected: false }, 'MAX_SPEED_DOWN', []],
  ] as const)('%o: %s calls %o', async (state, button, calls) => {
    treadmill.set(state);
    await release(button);
    expect(treadmill.calls).toEqual(calls);
  });

  it('START asks for 2 km/h in IMPERIAL too, shown as 1.2', async () => {
    settings.next({ ...settings.value, units: 'IMPERIAL' });
    treadmill.set({ connected: true, running: false, userSpeedLimit: 6 });
    await release('TREADMILL_START');
    expect(treadmill.calls).toEqual([['start', 2]]);
    treadmill.set({ targetSpeed: 2 });
    expect(record.targetSpeed).toBeCloseTo(1.242742384, 9);
  });

  it('toggles the game-input settings from the current configuration', async () => {
    config.next({ ...config.value, compensateHmdYaw: true });
    for (const id of ['YAWLOCK_TOGGLE', 'AUTOWALK_TOGGLE', 'INPUT_SWITCH', 'YAWLOCK_CENTER'] as const)
      await release(id);
    expect(gameInputCalls).toEqual([
      ['yaw', false],
      ['autowalk', true],
      ['mode', 'XInput'],
      ['centre', undefined],
    ]);
  });
});

describe('analog controls', () => {
  it.each([
    // state, control, position, calls
    [
      { ...WALKING, deviceSpeedRange: { min: 1, max: 6, step: 0.1 }, userSpeedLimit: 5 },
      'TARGET_SPEED',
      0.5,
      [['target', 3]],
    ],
    [{ ...WALKING, running: false }, 'TARGET_SPEED', 0.5, []],
    [WALKING, 'MAX_SPEED', 1, [['limit', 6]]],
    [{ ...WALKING, deviceSpeedRange: { min: 0.5, max: 6, step: 0.1 } }, 'MAX_SPEED', 0.33, [['limit', 2.3]]],
    [{ connected: false }, 'MAX_SPEED', 0.5, []],
  ] as const)('%o: %s at %s calls %o', async (state, control, position, calls) => {
    treadmill.set(state);
    await manager.onSetAnalogValue(control, position);
    expect(treadmill.calls).toEqual(calls);
  });

  it('the walk slider sets the multiplier whatever the treadmill does', async () => {
    await manager.onSetAnalogValue('WALK_MULTIPLIER', -0.05);
    expect(gameInputCalls).toEqual([['multiplier', 0.95]]);
  });
});
