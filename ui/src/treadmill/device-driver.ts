// What the WalkingPad and FTMS drivers share: the requested target and the target in force,
// the activation flag, the reported state (a Model: published only on a real change), and the
// control of the belt, which requests drive, not the gap between the belt wanted and the belt
// seen: a start is written once, for the request that took the target above 0; a changed
// target and the app's stop are written at once; a stop at the treadmill (a stop status, a belt
// seen running and now standing, a start that never showed) sets the target to 0. The control
// loop keeps the link, writes a start once its treadmill is ready for it, gives up a start that
// does not show, stops a belt that runs while the target is 0, and sends the same target again
// when the belt strays from it.
import { BehaviorSubject, type Observable, Subject, Subscription } from 'rxjs';
import { errorText } from '../lib/errors';
import { logDebug, logError, logWarn } from '../bridge/log';
import { Model } from '../lib/model';
import { CommandLoop } from './command-loop';
import {
  type DriverId,
  type DriverState,
  START_NOT_FOLLOWED,
  START_TIMEOUT_MS,
  type TreadmillDriver,
  targetWithinRange,
} from './driver';

/** A belt this close to the target is left alone (km/h). */
const SPEED_TOLERANCE = 0.4;
/** The speed follows a start after this long. */
const SPEED_AFTER_START_MS = 1000;
/** The app's stop explains a standing belt this long at most, and until the belt is seen standing. */
const STOP_SHOWN_MS = 3000;
/** After a start the speed is not sent again for drift for this long. */
const NO_CORRECTION_AFTER_START_MS = 10_000;
/** Drift is corrected at most this often. */
const CORRECTION_INTERVAL_MS = 5000;
/** A stop is written again at most this often while the belt goes on running. */
const STOP_REPEAT_MS = 1000;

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

/** A start someone asked for; it is in force until the next stop of any kind. */
interface StartRequest {
  readonly askedAt: number;
  /** When its writes began; undefined while it waits for the treadmill to be ready. */
  writtenAt?: number;
  /** The belt was seen running after its start was written (or ran already when it was asked). */
  running: boolean;
}

export abstract class DeviceDriver extends Model<DriverState> implements TreadmillDriver {
  /** The speed last asked for, before it is held to the range; 0: stopped. */
  private requestedTarget = 0;
  private readonly activeFlag = new BehaviorSubject(false);
  private readonly stops = new Subject<string>();
  protected readonly loop: CommandLoop<DeviceCommand>;
  private subscriptions: Subscription | undefined;
  /** The start in force, written or still waiting; every stop ends it. */
  private start: StartRequest | undefined;
  /** When the app last stopped the belt; 0 once the belt was seen standing or STOP_SHOWN_MS passed. */
  private appStopAt = 0;
  /**
   * A start was written and no stop since that the belt was seen to follow: the belt may be
   * moving although no report shows it yet (a treadmill reports about once a second).
   */
  private startUnstopped = false;
  /** Counts the starts and stops written, so "a stop after the last start" needs no clock. */
  private writes = 0;
  private lastStartWrite = 0;
  private lastStopWrite = 0;
  private lastStopWrittenAt = 0;
  /** The treadmill's last report showed its belt running. */
  private seenRunning = false;
  /** The speed that follows a start, while it waits. */
  private speedAfterStart: ReturnType<typeof setTimeout> | undefined;

  /** `logPrefix` begins every log line ("Walking Pad Driver: "). */
  protected constructor(protected readonly logPrefix: string) {
    super({ ...INITIAL_STATE });
    this.loop = new CommandLoop(
      () => this.loopTick(),
      (error) => void logError(`${logPrefix}Tick failed: ${errorText(error)}`),
    );
  }

  abstract driverId(): DriverId;
  abstract setTargetSpeed(speed: number): Promise<void>;
  abstract deactivateDriver(): Promise<void>;
  /** Starts following the device service's values while active. */
  protected abstract follow(subscriptions: Subscription): void;
  protected abstract tick(): Promise<void>;
  /** Writes the treadmill's stop, start or target speed; a failure is logged by the device service. */
  protected abstract sendStop(): Promise<void>;
  protected abstract sendStart(): Promise<void>;
  protected abstract sendSpeed(speed: number): Promise<void>;
  /** The treadmill is ready to take a start now (connected and reporting, in the right mode). */
  protected abstract readyToStart(): boolean;
  /** The treadmill starts at `speed` by itself, so no speed needs to go ahead of the start. */
  protected abstract startsAt(speed: number): boolean;
  /** The treadmill takes a speed now (a WalkingPad in its own automatic mode does not). */
  protected speedTaken(): boolean {
    return true;
  }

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

  /** Called with each target kept. */
  protected targetStored(_speed: number): void {}

  /**
   * Starts from a standing belt: what the device service still holds may be the treadmill of
   * before (a reset's reconnect), so the state shows no movement until the treadmill reports.
   */
  async activateDriver(): Promise<void> {
    if (this.active) return;
    this.activeFlag.next(true);
    this.appStopAt = 0;
    this.startUnstopped = false;
    this.seenRunning = false;
    this.subscriptions = new Subscription();
    this.follow(this.subscriptions);
    this.update('activate', { running: false, currentSpeed: 0 });
    this.loop.start();
  }

  /**
   * The app's stop: the target is 0, whatever was still to be written for a start is dropped in
   * this call, and the stop is written at once whenever the belt may be moving. A stop always
   * wins, also when the target was 0 already (a belt that runs in the treadmill's own mode).
   */
  async stop(): Promise<void> {
    const stopped = this.halt(true);
    void logDebug(`${this.logPrefix}Stop requested`);
    await stopped;
  }

  /**
   * Keeps a requested target and acts on it as a request: from 0 to above 0 it is a start, to 0
   * a stop, and a changed target in force is written at once while the belt runs or starts. A
   * value that is not a finite number is refused with a Warn line and the previous target stays.
   * Answers whether the target was kept.
   */
  protected storeTarget(speed: number): boolean {
    if (!Number.isFinite(speed)) {
      void logWarn(`${this.logPrefix}Refused target speed ${speed}: not a finite number`);
      return false;
    }
    const asked = speed > 0 ? speed : 0;
    const before = this.target();
    const wasAsked = this.requestedTarget > 0;
    this.targetStored(speed);
    if (asked === 0) {
      if (wasAsked || this.start) void this.halt(true);
      return true;
    }
    this.requestedTarget = asked;
    if (!wasAsked) this.askStart();
    else if (this.target() !== before) this.targetChanged();
    return true;
  }

  /**
   * The belt stopped without the app asking (a stop at the treadmill, a lost link, a start that
   * never showed): the target is 0 in this same call, before anyone hears of it, and a start
   * written since the last stop the belt followed gets its stop, unless the link is down.
   */
  protected reportExternalStop(reason: string, linkUp = true): void {
    void this.halt(false, linkUp);
    this.stops.next(reason);
  }

  /**
   * One report of the treadmill: whether its belt runs, a stop status it newly shows, and how a
   * standing belt is told in the stop's reason. While the target is above 0 and no stop of the
   * app's explains it, a stop status or a belt seen running and now standing is a stop at the
   * treadmill, whatever else the app wrote (a mode frame is no stop).
   */
  protected beltReported(
    running: boolean,
    stopStatus?: string,
    standing = 'belt standing without a stop from the app',
  ): void {
    const ownStop = this.ownStopShowing();
    const wasRunning = this.seenRunning;
    this.seenRunning = running;
    const start = this.start;
    if (running) {
      // While the app's stop is not yet seen followed, a running belt may still be the one of
      // before it: only after that does it show the start followed.
      if (start?.writtenAt !== undefined && !ownStop) start.running = true;
    } else {
      this.appStopAt = 0;
      if (this.lastStopWrite > this.lastStartWrite) this.startUnstopped = false;
    }
    if (!this.active || this.target() <= 0 || ownStop) return;
    if (stopStatus !== undefined) this.reportExternalStop(stopStatus);
    else if (wasRunning && !running) this.reportExternalStop(standing);
  }

  /**
   * What the device service still held when the driver was activated, as the belt's last known
   * state: not a report, so it shows no movement and no stop, but a belt it shows running needs
   * no start and may need a stop.
   */
  protected beltHeld(running: boolean): void {
    this.seenRunning = running;
  }

  /**
   * The tick's part once the treadmill is connected and reporting, with its belt as the tick
   * read it: takes a belt that runs already as started, writes a start once the treadmill is
   * ready, stops a belt that runs while the target is 0 and sends the target again when the
   * belt strayed from it. The writes wait while the app does not run the belt (`inControl`
   * false: a WalkingPad in its own automatic mode).
   */
  protected async control(speed: number, running: boolean, inControl: boolean, unwantedLine: string): Promise<void> {
    const start = this.start;
    if (start && start.writtenAt === undefined && this.seenRunning && !this.ownStopShowing()) {
      // A belt that runs already, with no stop of the app's under way (the treadmill's own mode,
      // its own start button), needs no start: only the target.
      start.writtenAt = Date.now();
      start.running = true;
      this.targetChanged();
    }
    if (!inControl) return;
    const target = this.target();
    if (target === 0) {
      if (running || speed > 0) await this.stopUnwanted(unwantedLine);
      return;
    }
    if (!start) return;
    if (start.writtenAt === undefined) {
      if (!this.readyToStart()) return;
      // Not waited for: a write the treadmill answers late must not hold up the next tick.
      this.writeStart(start).catch(
        (error: unknown) => void logError(`${this.logPrefix}Could not start the belt: ${errorText(error)}`),
      );
      return;
    }
    if (start.running && running) await this.correctSpeed(speed, target);
  }

  /** Ends the loop and the following at once, showing a standing belt; false when the driver was not active. */
  protected stopActivity(): boolean {
    if (!this.active) return false;
    this.activeFlag.next(false);
    // A switch leaves the target at 0: the next activation starts nothing by itself.
    this.requestedTarget = 0;
    this.start = undefined;
    this.cancelSpeedAfterStart();
    this.loop.stop();
    this.subscriptions?.unsubscribe();
    this.subscriptions = undefined;
    this.update('deactivate', { running: false, currentSpeed: 0 });
    return true;
  }

  protected resetState(): void {
    this.update('resetState', INITIAL_STATE);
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
    if (linkLost) this.seenRunning = false;
    if (linkLost && this.active && this.requestedTarget > 0) this.reportExternalStop('link lost', false);
    this.update('patch', next);
  }

  /**
   * Every tick: a start the belt has not followed within START_TIMEOUT_MS is given up, connected
   * or not, before the driver's own tick.
   */
  private async loopTick(): Promise<void> {
    const start = this.start;
    if (start && !start.running && Date.now() - start.askedAt > START_TIMEOUT_MS) {
      this.reportExternalStop(START_NOT_FOLLOWED);
    }
    await this.tick();
  }

  /** The belt may be moving: it runs, or a start was written and no stop since that it followed. */
  private beltMayMove(): boolean {
    return this.startUnstopped || this.seenRunning || this.state.running || this.state.currentSpeed > 0;
  }

  /** The app wrote a stop less than STOP_SHOWN_MS ago: a status that says "stopped" may be its answer. */
  protected stopWrittenLately(): boolean {
    return this.lastStopWrittenAt !== 0 && Date.now() - this.lastStopWrittenAt <= STOP_SHOWN_MS;
  }

  /** The app's stop explains the belt: asked less than STOP_SHOWN_MS ago and not yet seen followed. */
  private ownStopShowing(): boolean {
    if (this.appStopAt !== 0 && Date.now() - this.appStopAt > STOP_SHOWN_MS) this.appStopAt = 0;
    return this.appStopAt !== 0;
  }

  /**
   * Ends the start in force and everything still to be written for it, and writes the stop at
   * once when the belt may be moving: every stop asked goes out. `byApp`: the app's own stop,
   * which explains a standing belt for a while.
   */
  private halt(byApp: boolean, linkUp = true): Promise<void> {
    this.requestedTarget = 0;
    this.start = undefined;
    this.cancelSpeedAfterStart();
    const now = Date.now();
    const mayMove = this.beltMayMove();
    // A stop at a belt that stands already has nothing to explain later.
    if (byApp && mayMove) this.appStopAt = now;
    if (!this.active || !linkUp || !this.state.connected || !mayMove) return Promise.resolve();
    return this.stopBelt();
  }

  private stopBelt(): Promise<void> {
    this.loop.mark('STOP');
    this.lastStopWrite = ++this.writes;
    this.lastStopWrittenAt = Date.now();
    return this.sendStop();
  }

  /** A request took the target above 0: the tick writes its start once the treadmill is ready. */
  private askStart(): void {
    this.start = { askedAt: Date.now(), running: false };
  }

  /** A changed target in force goes out at once while the belt runs or its start was written. */
  private targetChanged(): void {
    const target = this.target();
    if (!this.active || this.start?.writtenAt === undefined || target <= 0 || !this.speedTaken()) return;
    this.loop.mark('SET_SPEED');
    this.sendSpeed(target).catch(
      (error: unknown) => void logError(`${this.logPrefix}Could not send the new target speed: ${errorText(error)}`),
    );
  }

  /** The tick's stop of a belt that moves while the target is 0: at most once per STOP_REPEAT_MS. */
  private async stopUnwanted(logLine: string): Promise<void> {
    await logDebug(`${this.logPrefix}${logLine}`);
    if (!this.loop.elapsed('STOP', STOP_REPEAT_MS) || this.target() > 0 || !this.active) return;
    this.appStopAt = Date.now();
    await this.stopBelt();
  }

  /**
   * Writes the start of `start`, once: the target first unless the treadmill starts at it by
   * itself, so the belt first runs at the speed asked for; the target again 1000 ms later. Each
   * write goes out only while `start` is still the start in force: a stop meanwhile has ended it.
   */
  private async writeStart(start: StartRequest): Promise<void> {
    const now = Date.now();
    start.writtenAt = now;
    this.lastStartWrite = ++this.writes;
    this.startUnstopped = true;
    this.loop.mark('START');
    const inForce = () => this.start === start && this.active && this.target() > 0;
    if (!this.startsAt(this.target())) {
      this.loop.mark('SET_SPEED');
      await this.sendSpeed(this.target());
      if (!inForce()) return;
    }
    await this.sendStart();
    if (!inForce()) return;
    this.cancelSpeedAfterStart();
    this.speedAfterStart = setTimeout(() => {
      this.speedAfterStart = undefined;
      if (!inForce()) return;
      this.loop.mark('SET_SPEED');
      this.sendSpeed(this.target()).catch(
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
   * Sends the same target again when the belt strays more than 0.4 km/h from it, at most once
   * per CORRECTION_INTERVAL_MS and not in the first 10 s after a start.
   */
  private async correctSpeed(speed: number, target: number): Promise<void> {
    if (Math.abs(speed - target) <= SPEED_TOLERANCE) return;
    await logDebug(`${this.logPrefix}Speed deviation too high`);
    if (!this.loop.elapsed('START', NO_CORRECTION_AFTER_START_MS)) return;
    await this.loop.guarded('SET_SPEED', CORRECTION_INTERVAL_MS, async () => {
      if (this.active && this.target() > 0 && this.speedTaken()) await this.sendSpeed(this.target());
    });
  }
}
