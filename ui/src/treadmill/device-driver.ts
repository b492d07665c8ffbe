// What the WalkingPad and FTMS drivers share: the requested target and the target in force,
// the activation flag, the reported state (a Model: published only on a real change), stops
// seen at the treadmill, the app's stop, and the control loop with its start-then-speed and
// speed-correction steps.
import { BehaviorSubject, type Observable, Subject, Subscription } from 'rxjs';
import { errorText } from '../lib/errors';
import { logDebug, logError, logWarn } from '../bridge/log';
import { Model } from '../lib/model';
import { CommandLoop } from './command-loop';
import { type DriverId, type DriverState, type TreadmillDriver, targetWithinRange } from './driver';

/** A belt this close to the target is left alone (km/h). */
const SPEED_TOLERANCE = 0.4;
/** The speed follows a start after this long. */
const SPEED_AFTER_START_MS = 1000;
/** A treadmill shows the driver's stop within this long (it reports about once a second). */
const STOP_SHOWN_MS = 3000;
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

export abstract class DeviceDriver extends Model<DriverState> implements TreadmillDriver {
  /** The speed last asked for, before it is held to the range. */
  private requestedTarget = 0;
  private readonly activeFlag = new BehaviorSubject(false);
  private readonly stops = new Subject<string>();
  protected readonly loop: CommandLoop<DeviceCommand>;
  private subscriptions: Subscription | undefined;
  /**
   * Set when the driver sends a start, cleared when it sends a stop: the belt may be moving
   * although no state shows it yet (a treadmill reports its speed once a second).
   */
  private startSent = false;
  /**
   * Set when the driver sends a start, until the belt is seen going from standing to running:
   * meanwhile a belt that stands (or still shows the speed it had before) is starting, not
   * stopped at the treadmill.
   */
  private startUnderWay = false;
  /** When the driver sent a stop that the belt has not yet been seen to follow; 0: none. */
  private stopSentAt = 0;
  /** The speed that follows a start, while it waits. */
  private speedAfterStart: ReturnType<typeof setTimeout> | undefined;

  /** `logPrefix` begins every log line ("Walking Pad Driver: "). */
  protected constructor(protected readonly logPrefix: string) {
    super({ ...INITIAL_STATE });
    this.loop = new CommandLoop(
      () => this.tick(),
      (error) => void logError(`${logPrefix}Tick failed: ${errorText(error)}`),
    );
  }

  abstract driverId(): DriverId;
  abstract setTargetSpeed(speed: number): Promise<void>;
  abstract deactivateDriver(): Promise<void>;
  /** Starts following the device service's values while active. */
  protected abstract follow(subscriptions: Subscription): void;
  protected abstract tick(): Promise<void>;
  /** Writes the treadmill's stop; a failure is logged by the device service. */
  protected abstract sendStop(): Promise<void>;

  /** Whether the driver is active at once, then each change. */
  get active$(): Observable<boolean> {
    return this.activeFlag.asObservable();
  }

  get externalStops$(): Observable<string> {
    return this.stops.asObservable();
  }

  /** Whether the driver is active now. */
  protected get active(): boolean {
    return this.activeFlag.value;
  }

  /** Called with each target kept, before the tick can use it. */
  protected targetStored(_speed: number): void {}

  async activateDriver(): Promise<void> {
    if (this.active) return;
    this.activeFlag.next(true);
    this.subscriptions = new Subscription();
    this.follow(this.subscriptions);
    this.loop.start();
  }

  /**
   * The app's stop: the target is 0 and the speed after a start is dropped in this call; the
   * stop is written at once, not on the next tick, whenever the belt may be moving, whatever
   * the last stop's guard says: a stop always wins.
   */
  async stop(): Promise<void> {
    this.storeTarget(0);
    if (!this.active || !this.beltMayMove()) return;
    const stopped = this.stopBelt();
    void logDebug(`${this.logPrefix}Stop requested`);
    await stopped;
  }

  /**
   * The tick's stop of a belt that moves while the target is 0: at most once per 1000 ms.
   * Answers whether the belt may be moving.
   */
  protected async stopUnwanted(logLine: string): Promise<boolean> {
    if (!this.beltMayMove()) return false;
    await logDebug(`${this.logPrefix}${logLine}`);
    if (this.loop.elapsed('STOP', 1000)) await this.stopBelt();
    return true;
  }

  /** Sends the stop now, noting it; the belt counts as no longer started by the app. */
  protected stopBelt(): Promise<void> {
    this.loop.mark('STOP');
    this.startSent = false;
    this.startUnderWay = false;
    this.stopSentAt = Date.now();
    return this.sendStop();
  }

  /**
   * A start or a stop the driver sent has not yet been seen to take effect (a stop for at most
   * STOP_SHOWN_MS): a belt that stands now, or still runs, is the driver's own doing.
   */
  protected get commandUnderWay(): boolean {
    return this.startUnderWay || Date.now() - this.stopSentAt < STOP_SHOWN_MS;
  }

  /** The treadmill reported its belt going from standing to running. */
  protected beltStarted(): void {
    this.startUnderWay = false;
  }

  /** The treadmill reported its belt standing. */
  protected beltStood(): void {
    this.stopSentAt = 0;
  }

  /** The belt runs, or the app started it and has not stopped it since. */
  protected beltMayMove(): boolean {
    const state = this.state;
    return this.startSent || state.running || state.currentSpeed > 0;
  }

  /** Ends the loop and the following at once; false when the driver was not active. */
  protected stopActivity(): boolean {
    if (!this.active) return false;
    this.activeFlag.next(false);
    this.cancelSpeedAfterStart();
    this.loop.stop();
    this.subscriptions?.unsubscribe();
    this.subscriptions = undefined;
    return true;
  }

  protected resetState(): void {
    this.update('resetState', INITIAL_STATE);
  }

  /**
   * Keeps a requested target; the range it is held to may not be known yet. A value that is
   * not a finite number is refused with a Warn line and the previous target stays. Answers
   * whether the target was kept.
   */
  protected storeTarget(speed: number): boolean {
    if (!Number.isFinite(speed)) {
      void logWarn(`${this.logPrefix}Refused target speed ${speed}: not a finite number`);
      return false;
    }
    this.loop.forget('SET_SPEED');
    if (speed === 0) this.cancelSpeedAfterStart();
    this.requestedTarget = speed;
    this.targetStored(speed);
    return true;
  }

  /**
   * The belt stopped without the app asking (a safety key, a stop button, a lost link): the
   * target is 0 in this same call, before anyone hears of it, so no tick in between starts
   * the belt again at the old target.
   */
  protected reportExternalStop(reason: string): void {
    this.storeTarget(0);
    this.stops.next(reason);
  }

  /** The belt should run: the driver is active and its target is above 0. */
  protected beltWanted(): boolean {
    return this.active && this.target() > 0;
  }

  /** The target in force: the requested speed held within the range known now. */
  protected target(): number {
    return targetWithinRange(this.requestedTarget, this.state);
  }

  /**
   * Applies fields to the state and publishes it when it changed. A treadmill that is not
   * connected reports no speed: the avatar must not walk on after a lost link. A link that
   * goes down while active is a stop the app did not ask for: after the reconnect the belt
   * must not start again at the old target.
   */
  protected patch(fields: Partial<DriverState>): void {
    const next = { ...this.state, ...fields };
    if (!next.connected) {
      next.currentSpeed = 0;
      next.running = false;
    }
    const linkLost = this.state.connected && !next.connected;
    if (linkLost && this.active && this.requestedTarget > 0) this.reportExternalStop('link lost');
    this.update('patch', next);
  }

  /**
   * Starts the belt (at most once per 1000 ms) and schedules the target 1000 ms later; the
   * tick does not wait for it, so a stop meanwhile goes out at once. With `speedFirst` the
   * target goes out before the start too, so a treadmill that takes it while standing first
   * runs at the speed asked for, not at the one it remembers. Each speed is checked against
   * the driver's state right before it goes out: a stop at the treadmill, a lost link, a target
   * of 0 or a switch meanwhile has cancelled it or keeps it back.
   */
  protected async startThenSpeed(
    start: () => Promise<void>,
    setSpeed: (speed: number) => Promise<void>,
    speedFirst: boolean,
  ): Promise<void> {
    if (!this.loop.elapsed('START', 1000) || !this.beltWanted()) return;
    this.loop.mark('START');
    this.startSent = true;
    this.startUnderWay = true;
    this.stopSentAt = 0;
    if (speedFirst) {
      this.loop.mark('SET_SPEED');
      await setSpeed(this.target());
      if (!this.beltWanted()) return;
    }
    await start();
    if (!this.beltWanted()) return;
    this.cancelSpeedAfterStart();
    this.speedAfterStart = setTimeout(() => {
      this.speedAfterStart = undefined;
      if (!this.beltWanted()) return;
      this.loop.mark('SET_SPEED');
      setSpeed(this.target()).catch(
        (error: unknown) =>
          void logError(`${this.logPrefix}Could not send the speed after the start: ${errorText(error)}`),
      );
    }, SPEED_AFTER_START_MS);
  }

  private cancelSpeedAfterStart(): void {
    clearTimeout(this.speedAfterStart);
    this.speedAfterStart = undefined;
  }

  /**
   * Sends the target again when the belt strays more than 0.4 km/h from it, at most once per
   * 5000 ms and not in the first 10 s after a start; the target sent is the one in force when
   * it goes out. Answers whether the speed strayed.
   */
  protected async correctSpeed(
    speed: number,
    target: number,
    logLine: string,
    setSpeed: (speed: number) => Promise<void>,
  ): Promise<boolean> {
    if (Math.abs(speed - target) <= SPEED_TOLERANCE) return false;
    await logDebug(`${this.logPrefix}${logLine}`);
    if (this.loop.elapsed('START', NO_CORRECTION_AFTER_START_MS)) {
      await this.loop.guarded('SET_SPEED', 5000, async () => {
        if (this.beltWanted()) await setSpeed(this.target());
      });
    }
    return true;
  }
}
