// What the WalkingPad and FTMS drivers share: the requested target and the target in force,
// the activation flag, the reported state (published only on a real change), stops seen at the
// treadmill, and the control loop with its start-then-speed and speed-correction steps.
import { BehaviorSubject, type Observable, Subject, Subscription } from 'rxjs';
import { deepEqual } from '../lib/equal';
import { errorText } from '../lib/errors';
import { logDebug, logError } from '../lib/log';
import { sleep } from '../lib/time';
import { CommandLoop } from './command-loop';
import { type DriverId, type DriverState, type TreadmillDriver, targetWithinRange } from './driver';

/** A belt this close to the target is left alone (km/h). */
const SPEED_TOLERANCE = 0.4;
/** The speed follows a start after this long. */
const SPEED_AFTER_START_MS = 1000;
/** After a start the speed is not corrected for this long. */
const NO_CORRECTION_AFTER_START_MS = 10_000;

/** Both device drivers start, and end each deactivation, with this state. */
const INITIAL_STATE: Readonly<DriverState> = Object.freeze({
  connected: false,
  running: false,
  currentSpeed: 0,
  minSpeed: 0,
  minSpeedStep: 0.5,
  maxSpeed: 0,
  stepsSupported: false,
  steps: 0,
  distanceSupported: true,
  distance: 0,
});

export type DeviceCommand = 'CONNECT' | 'SET_MODE' | 'STOP' | 'START' | 'SET_SPEED';

export abstract class DeviceDriver implements TreadmillDriver {
  protected readonly requestedTarget = new BehaviorSubject(0);
  protected readonly activeFlag = new BehaviorSubject(false);
  protected readonly state: BehaviorSubject<DriverState>;
  protected readonly stops = new Subject<string>();
  protected readonly loop: CommandLoop<DeviceCommand>;
  private subscriptions: Subscription | undefined;

  /** `logPrefix` begins every log line ("Walking Pad Driver: "). */
  protected constructor(protected readonly logPrefix: string) {
    this.state = new BehaviorSubject<DriverState>({ ...INITIAL_STATE });
    this.loop = new CommandLoop(() => this.tick(), (error) => void logError(`${logPrefix}Tick failed: ${errorText(error)}`));
  }

  abstract driverId(): DriverId;
  abstract setTargetSpeed(speed: number): Promise<void>;
  abstract deactivateDriver(): Promise<void>;
  /** Starts following the device service's values while active. */
  protected abstract follow(subscriptions: Subscription): void;
  protected abstract tick(): Promise<void>;

  get stateChanges(): Observable<DriverState> {
    return this.state.asObservable();
  }

  get active(): Observable<boolean> {
    return this.activeFlag.asObservable();
  }

  get externalStops(): Observable<string> {
    return this.stops.asObservable();
  }

  async activateDriver(): Promise<void> {
    if (this.activeFlag.value) return;
    this.activeFlag.next(true);
    this.subscriptions = new Subscription();
    this.follow(this.subscriptions);
    this.loop.start();
  }

  /** Ends the loop and the following at once; false when the driver was not active. */
  protected stopActivity(): boolean {
    if (!this.activeFlag.value) return false;
    this.activeFlag.next(false);
    this.loop.stop();
    this.subscriptions?.unsubscribe();
    this.subscriptions = undefined;
    return true;
  }

  protected resetState(): void {
    this.state.next({ ...INITIAL_STATE });
  }

  /** Keeps a requested target; the range it is held to may not be known yet. */
  protected storeTarget(speed: number): void {
    this.loop.forget('SET_SPEED');
    this.requestedTarget.next(speed);
  }

  /** The target in force: the requested speed held within the range known now. */
  protected target(): number {
    return targetWithinRange(this.requestedTarget.value, this.state.value);
  }

  /**
   * Applies fields to the state and publishes it when it changed. A treadmill that is not
   * connected reports no speed: the avatar must not walk on after a lost link.
   */
  protected patch(fields: Partial<DriverState>): void {
    const next = { ...this.state.value, ...fields };
    if (!next.connected) {
      next.currentSpeed = 0;
      next.running = false;
    }
    if (!deepEqual(next, this.state.value)) this.state.next(next);
  }

  /**
   * Starts the belt (at most once per 1000 ms) and sends the target 1000 ms later, but only
   * while the belt is still wanted: a stop or a switch meanwhile must not restart it.
   */
  protected async startThenSpeed(start: () => Promise<void>, setSpeed: (speed: number) => Promise<void>): Promise<void> {
    if (!(await this.loop.guarded('START', 1000, start))) return;
    await sleep(SPEED_AFTER_START_MS);
    if (!this.activeFlag.value || this.target() <= 0) return;
    this.loop.mark('SET_SPEED');
    await setSpeed(this.target());
  }

  /**
   * Sends the target again when the belt strays more than 0.4 km/h from it, at most once per
   * 5000 ms and not in the first 10 s after a start. Answers whether the speed strayed.
   */
  protected async correctSpeed(speed: number, target: number, logLine: string,
    setSpeed: (speed: number) => Promise<void>): Promise<boolean> {
    if (Math.abs(speed - target) <= SPEED_TOLERANCE) return false;
    await logDebug(`${this.logPrefix}${logLine}`);
    if (this.loop.elapsed('START', NO_CORRECTION_AFTER_START_MS)) {
      await this.loop.guarded('SET_SPEED', 5000, () => setSpeed(target));
    }
    return true;
  }
}
