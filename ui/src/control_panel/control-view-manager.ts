// The logic behind the control panel: it folds the treadmill, game input, OSC, settings,
// WalkingPad and statistics into one display record, and turns what the user does on the
// panel into calls on those services. It keeps no setting and writes nothing itself: every
// change goes through a service, which clamps, applies and stores it (the belt's through the
// treadmill service's requests). No DOM here.
import { Subject, Subscription, combineLatest, distinctUntilChanged, map, startWith } from 'rxjs';
import { app } from '../bridge/shell';
import type { GameInputControl } from '../game_input/ports';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { Model } from '../lib/model';
import { stepSpeed } from '../lib/speed-step';
import type { Units } from '../lib/units';
import type { OscAvailability } from '../osc/ports';
import type { SettingsStore } from '../settings/ports';
import type { SettingsWindowOpener } from '../settings_window/ports';
import type { StatsReader } from '../stats/ports';
import type { DriverActivity, TreadmillControl, TreadmillState, WalkingPadStatusSource } from '../treadmill/ports';
import {
  ALL_STEPS_LIT,
  type StepIndicators,
  dialSpeed,
  displaySpeed,
  distanceText,
  fraction,
  multiplierSlider,
  nextStepIndicators,
  sliderMultiplier,
} from './panel-values';

export interface ControlViewState {
  /** Speeds in display units. */
  currentSpeed: number;
  targetSpeed: number;
  /** 0..1 */
  targetSpeedDial: number;
  /** The user speed limit. */
  maxSpeed: number;
  maxSpeedDial: number;
  units: Units;
  steps: number;
  stepIndicators: StepIndicators;
  stepsSupported: boolean;
  standbyIndicator: boolean;
  pauseIndicator: boolean;
  runningIndicator: boolean;
  oscQueryIndicator: boolean;
  disconnectedIndicator: boolean;
  connectedIndicator: boolean;
  distance: string;
  yawLockIndicator: boolean;
  walkIndicator: boolean;
  inputXInputIndicator: boolean;
  inputOscIndicator: boolean;
  /** −1..1 */
  walkMultiplierSlider: number;
  appVersion: string;
}

export const INITIAL_CONTROL_VIEW_STATE: Readonly<ControlViewState> = Object.freeze({
  currentSpeed: 0,
  targetSpeed: 0,
  targetSpeedDial: 0,
  maxSpeed: 0,
  maxSpeedDial: 0,
  units: 'METRIC',
  steps: 0,
  stepIndicators: ALL_STEPS_LIT,
  stepsSupported: true,
  standbyIndicator: true,
  pauseIndicator: false,
  runningIndicator: false,
  oscQueryIndicator: false,
  disconnectedIndicator: true,
  connectedIndicator: false,
  distance: '0M',
  yawLockIndicator: false,
  walkIndicator: false,
  inputXInputIndicator: false,
  inputOscIndicator: false,
  walkMultiplierSlider: 0,
  appVersion: '0.0.0',
});

export type ButtonId =
  | 'TREADMILL_START'
  | 'TREADMILL_STOP'
  | 'TARGET_SPEED_UP'
  | 'TARGET_SPEED_DOWN'
  | 'MAX_SPEED_UP'
  | 'MAX_SPEED_DOWN'
  | 'YAWLOCK_TOGGLE'
  | 'YAWLOCK_CENTER'
  | 'RESET_STATS'
  | 'INPUT_SWITCH'
  | 'AUTOWALK_TOGGLE'
  | 'UNITS_SWITCH'
  | 'SETTINGS_BUTTON';
export type AnalogId = 'TARGET_SPEED' | 'MAX_SPEED' | 'WALK_MULTIPLIER';

/** START asks for this speed (km/h, in both unit systems), or the user limit when lower. */
export const START_SPEED = 2;

/** What the manager uses of each service, by the names the composition root gives them. */
export interface ControlPanelServices {
  gameInput: GameInputControl;
  treadmill: TreadmillControl;
  osc: OscAvailability;
  appSettings: SettingsStore;
  walkingPad: WalkingPadStatusSource;
  /** Whether the WalkingPad driver is the active one: only then does its standby light. */
  walkingPadDriver: DriverActivity;
  stats: StatsReader;
  settingsWindow: SettingsWindowOpener;
  /** The application's version; the shell's by default. */
  appVersion?: () => Promise<string>;
}

export class ControlViewManager extends Model<ControlViewState> {
  private readonly subscriptions = new Subscription();
  private readonly stateUpdate = new Subject<void>();
  /** The total step count at which the chevrons last advanced. */
  private lastSteps = 0;
  private stepPattern: StepIndicators = ALL_STEPS_LIT;
  /** The display units of the last settings seen. */
  private units: Units = 'METRIC';

  constructor(private readonly services: ControlPanelServices) {
    super({ ...INITIAL_CONTROL_VIEW_STATE });
    this.startStateUpdating();
  }

  /** Pressing does nothing: every action happens on release. */
  async onPressButton(_id: ButtonId): Promise<void> {}

  /** Runs the button's action; waits for it only for RESET_STATS and SETTINGS_BUTTON. */
  async onReleaseButton(id: ButtonId): Promise<void> {
    try {
      await this.runAction(id);
    } catch (error) {
      await logError(`Could not carry out ${id}: ${errorText(error)}`);
    }
  }

  /** A dial position 0..1 (TARGET_SPEED, MAX_SPEED) or the slider position −1..1. */
  async onSetAnalogValue(id: AnalogId, value: number): Promise<void> {
    const { treadmill, gameInput } = this.services;
    const s = treadmill.state;
    switch (id) {
      case 'TARGET_SPEED':
        if (s.running) treadmill.requestTarget(dialSpeed(value, s.deviceSpeedRange.min, s.userSpeedLimit));
        this.forceStateUpdate();
        return;
      case 'MAX_SPEED':
        if (s.connected) treadmill.requestLimit(dialSpeed(value, s.deviceSpeedRange.min, s.deviceSpeedRange.max));
        this.forceStateUpdate();
        return;
      case 'WALK_MULTIPLIER':
        gameInput.setSpeedMultiplier(sliderMultiplier(value));
        return;
    }
  }

  /**
   * Derives the display record again from the latest values after `delay` ms. A refused dial
   * value changes no source; the dial itself returns to its input when the drag ends.
   */
  forceStateUpdate(delay = 1): void {
    const timer = setTimeout(() => this.stateUpdate.next(), delay);
    this.subscriptions.add(() => clearTimeout(timer));
  }

  async dispose(): Promise<void> {
    this.subscriptions.unsubscribe();
  }

  private async runAction(id: ButtonId): Promise<void> {
    const { treadmill, gameInput } = this.services;
    const s = treadmill.state;
    const config = gameInput.state;
    const { min, max } = s.deviceSpeedRange;
    switch (id) {
      case 'TREADMILL_START':
        if (s.connected && !s.running) treadmill.requestStart(Math.min(s.userSpeedLimit, START_SPEED));
        return;
      case 'TREADMILL_STOP':
        treadmill.requestStop();
        return;
      case 'TARGET_SPEED_UP':
        if (s.running) treadmill.requestStep('up', this.units, min);
        return;
      case 'TARGET_SPEED_DOWN':
        if (s.running) treadmill.requestStep('down', this.units, min);
        return;
      case 'MAX_SPEED_UP':
        if (s.connected) treadmill.requestLimit(stepSpeed(s.userSpeedLimit, 'up', this.units, min, max));
        return;
      case 'MAX_SPEED_DOWN':
        if (s.connected) treadmill.requestLimit(stepSpeed(s.userSpeedLimit, 'down', this.units, min, max));
        return;
      case 'YAWLOCK_TOGGLE':
        gameInput.setCompensateHmdYaw(!config.compensateHmdYaw);
        return;
      case 'YAWLOCK_CENTER':
        // The service logs a failure; the press has nothing more to say.
        gameInput.centerHmdYaw().catch(() => {});
        return;
      case 'RESET_STATS':
        return treadmill.resetStatistics();
      case 'INPUT_SWITCH':
        void gameInput.setInputMode(config.mode === 'VRChatOSC' ? 'XInput' : 'VRChatOSC');
        return;
      case 'AUTOWALK_TOGGLE':
        gameInput.setAutowalk(!config.autowalkEnabled);
        return;
      case 'UNITS_SWITCH':
        this.services.appSettings.updateSettings({ units: this.state.units === 'METRIC' ? 'IMPERIAL' : 'METRIC' });
        return;
      case 'SETTINGS_BUTTON':
        return this.services.settingsWindow.openWindow();
    }
  }

  private startStateUpdating(): void {
    const { services } = this;
    const treadmill$ = services.treadmill.state$;
    const units$ = services.appSettings.state$.pipe(
      map((s) => s.units),
      distinctUntilChanged(),
    );
    const version = services.appVersion ?? app.version;
    version().then(
      (appVersion) => {
        if (!this.subscriptions.closed) this.update('appVersion', { appVersion });
      },
      () => {},
    );
    this.subscriptions.add(
      services.osc.vrcOscAvailable$.subscribe((available) =>
        this.update('oscAvailable', { oscQueryIndicator: available }),
      ),
    );
    this.subscriptions.add(
      services.gameInput.state$.subscribe((config) =>
        this.update('gameInput', {
          walkMultiplierSlider: multiplierSlider(config.speedMultiplier),
          inputOscIndicator: config.mode === 'VRChatOSC',
          inputXInputIndicator: config.mode === 'XInput',
          walkIndicator: config.autowalkEnabled,
          yawLockIndicator: config.compensateHmdYaw,
        }),
      ),
    );
    // The units take part here too, so a unit switch changes the distance text at once.
    this.subscriptions.add(
      combineLatest([services.stats.state$, treadmill$, units$]).subscribe(([stats, treadmill, units]) =>
        this.update('stats', {
          stepIndicators: this.advanceSteps(stats.totalSteps, treadmill.currentSpeed),
          steps: stats.totalSteps,
          distance: distanceText(stats.totalDistance, units),
        }),
      ),
    );
    this.subscriptions.add(
      combineLatest([
        treadmill$,
        units$,
        services.walkingPad.state.value$,
        services.walkingPadDriver.active$,
        this.stateUpdate.pipe(startWith(undefined)),
      ]).subscribe(([treadmill, units, walkingPad, walkingPadActive]) =>
        this.update(
          'treadmill',
          this.treadmillFields(treadmill, units, walkingPadActive && walkingPad?.mode === 'Standby'),
        ),
      ),
    );
  }

  private treadmillFields(s: TreadmillState, units: Units, walkingPadStandby: boolean): Partial<ControlViewState> {
    this.units = units;
    const standby = walkingPadStandby && s.connected;
    const { min, max } = s.deviceSpeedRange;
    return {
      units,
      currentSpeed: displaySpeed(s.currentSpeed, units),
      targetSpeed: displaySpeed(s.targetSpeed, units),
      maxSpeed: displaySpeed(s.userSpeedLimit, units),
      targetSpeedDial: fraction(min, s.userSpeedLimit, s.targetSpeed),
      maxSpeedDial: fraction(min, max, s.userSpeedLimit),
      connectedIndicator: s.connected,
      disconnectedIndicator: !s.connected,
      runningIndicator: s.connected && s.running && !standby,
      pauseIndicator: s.connected && !s.running && !standby,
      standbyIndicator: standby,
      stepsSupported: s.stepsSupported,
      stepIndicators: this.stepPattern,
    };
  }

  /** One advance per record in which the total grew; all lit at a standing belt or a total of 0. */
  private advanceSteps(totalSteps: number, currentSpeed: number): StepIndicators {
    if (totalSteps === 0) {
      this.lastSteps = 0;
      this.stepPattern = ALL_STEPS_LIT;
    } else if (totalSteps > this.lastSteps) {
      this.stepPattern = nextStepIndicators(this.stepPattern);
      this.lastSteps = totalSteps;
    }
    if (currentSpeed === 0) this.stepPattern = ALL_STEPS_LIT;
    return this.stepPattern;
  }
}
