// What the WalkingPad and FTMS drivers share: the requested target and the target in force,
// the activation flag, the reported state (a Model: published only on a real change), and the
// control of the belt, which requests drive, not the gap between the belt wanted and the belt
// seen: a start is written once for each start request; a changed target and the app's stop
// are written at once; a stop at the treadmill (a stop status, a belt seen running and now
// standing, a start that never showed) sets the target to 0, and after any stop (and after an
// activation, as after a stop it did not write) the state shows the belt standing at once, until
// a new start shows the belt moving. The app's stop is written whatever the app knows of the belt
// and whatever the link's state (the native side keeps a stop asked while the link of the
// treadmill it held is down, and writes it first when that treadmill's link comes back). A belt that slows by itself (belt-trend.ts: a stop at the
// treadmill under way) gets nothing but a stop: every speed and start passes that one rule on its
// way out, whoever asked for it; a START asked once reports have shown that stop writes its start,
// and one the app cannot tell from it (a belt still reported running) writes none: the stop wins.
// The control loop keeps the link, writes a
// start once its treadmill is ready for it, gives up a start that does not show, stops a belt
// that runs while the target is 0, holds a belt reported above the user's limit to it (and stops
// one that will not come down in time: limit-hold.ts), and sends the same target again when the
// belt runs at another speed; its tick never waits for the treadmill's answer to a write of its
// own.
import { BehaviorSubject, type Observable, Subject, Subscription } from 'rxjs';
import { errorText } from '../lib/errors';
import { logDebug, logError, logWarn } from '../bridge/log';
import { Model } from '../lib/model';
import { CommandLoop } from './command-loop';
import type { SpeedOutcome } from './device-link';
import {
  type DriverId,
  type DriverState,
  LIMIT_NOT_HELD,
  SPEED_TOLERANCE,
  START_NOT_FOLLOWED,
  START_TIMEOUT_MS,
  type TreadmillDriver,
  targetWithinRange,
} from './driver';
import { BeltTrend } from './belt-trend';
import { LimitHold } from './limit-hold';

/** The speed follows a start after this long. */
const SPEED_AFTER_START_MS = 1000;
/** The app's stop explains a standing belt this long at most, and until the belt is seen standing. */
const OWN_STOP_EXPLAINS_MS = 3000;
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
export type StartCommand = 'none' | 'sent' | 'answered';

/** A start someone asked for; it is in force until the next stop of any kind or the next start request. */
interface StartRequest {
  readonly askedAt: number;
  /** When its writes began; undefined while it waits for the treadmill to be ready. */
  writtenAt?: number;
  /**
   * When the treadmill's side answered its start (or, for a belt that ran already, when it was
   * taken as started): from then on a report shows what became of it.
   */
  answeredAt?: number;
  /** The belt was seen running after its start was written (or ran already when it was asked). */
  running: boolean;
  /**
   * No start was written: the belt ran already when it was asked, and was taken as started
   * (false once a report since showed it not slowing: not spinning down from a halt, say).
   */
  takenOver?: boolean;
  /** Asked once reports showed the belt being stopped at the treadmill: it writes its own start. */
  afterStopShown?: boolean;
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
  /** When the app last stopped the belt; 0 once the belt was seen standing or OWN_STOP_EXPLAINS_MS passed. */
  private appStopAt = 0;
  /**
   * A start was written and no stop since that the belt was seen to follow: the belt may be
   * moving although no report shows it yet (a treadmill reports about once a second).
   */
  private startUnstopped = false;
  /** Counts the starts and stops written, so "a stop after the last start" needs no clock. */
  private writes = 0;
  private lastStartWrite = 0;
  /** The same for the start commands that went out: a start whose speed ahead is on its way sent none yet. */
  private lastStartSent = 0;
  private lastStopWrite = 0;
  private lastStopWrittenAt = 0;
  /** The app's stops written since then whose "stopped" answer has not come yet. */
  private stopsUnanswered = 0;
  /** The treadmill's last report showed its belt running. */
  private seenRunning = false;
  /**
   * The app wrote a stop and no report has shown the belt standing since: a belt that runs may
   * still be spinning down from it, however long that takes.
   */
  private stopUnseen = false;
  /**
   * A report with a speed of its own came since the app's last stop or start request: until one
   * does, the speed held is the belt's of before, and no limit holds the belt to it.
   */
  private speedReportedSince = true;
  /** When the last report with a speed of its own came. */
  private speedReportedAt = 0;
  /** The speed that follows a start, while it waits. */
  private speedAfterStart: ReturnType<typeof setTimeout> | undefined;
  /** The user's limit in force (km/h); 0: none known yet. */
  private limit = 0;
  private readonly limitHold = new LimitHold();
  private readonly trend = new BeltTrend();
  /** A speed was held back while the belt slowed by itself: the target goes out once it runs on. */
  private speedHeldBack = false;
  /**
   * Set by a stop: the state shows the belt standing from then on until a report shows it moving
   * for a start the treadmill took since (or, where the treadmill runs its own belt, moving
   * again after a report showed it standing); 0: not set.
   */
  private standingShownSince = 0;
  /** A report showed the belt standing since the stop that set `standingShownSince`. */
  private standingSeenSinceStop = false;
  private lastStartCommand: StartCommand = 'none';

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
  /**
   * Writes the treadmill's stop, start or target speed; a failure is logged by the device
   * service. A start resolves once the treadmill's side answered it; a speed tells whether the
   * treadmill took it. A speed that waits its turn behind another asks `mayGo` as it leaves.
   */
  protected abstract sendStop(): Promise<void>;
  protected abstract sendStart(): Promise<void>;
  protected abstract sendSpeed(speed: number, mayGo: () => boolean): Promise<SpeedOutcome>;
  /** The treadmill is ready to take a start now (connected and reporting, in the right mode). */
  protected abstract readyToStart(): boolean;
  /** The treadmill starts at `speed` by itself, so no speed needs to go ahead of the start. */
  protected abstract startsAt(speed: number): boolean;
  /**
   * The link is up or being set up: a stop written now reaches the treadmill (during a set-up,
   * ahead of the set-up's own writes).
   */
  protected abstract linkUp(): boolean;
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
   * Starts from a standing belt, as after a stop: what the device service still holds may be the
   * treadmill of before (a reset's reconnect), and a stop may have been written without this
   * driver (the native side halts the belts when the page is lost, and a new page's driver starts
   * here). So the state shows the belt moving only once a report shows it moving for a start the
   * treadmill answered since, or, where the treadmill runs its own belt, once it stood and moves
   * again: a belt spinning down from that stop, or a status asked before it, shows nothing.
   */
  async activateDriver(): Promise<void> {
    if (this.active) return;
    this.activeFlag.next(true);
    this.appStopAt = 0;
    this.startUnstopped = false;
    this.seenRunning = false;
    this.speedHeldBack = false;
    // A "stopped" status in the moment after may still answer a stop written before this driver,
    // and a belt seen moving may still spin down from it.
    this.lastStopWrittenAt = Date.now();
    this.stopsUnanswered = 1;
    this.lastStopWrite = ++this.writes;
    this.limitHold.clear();
    this.trend.clear();
    this.showStanding('activate');
    this.subscriptions = new Subscription();
    this.follow(this.subscriptions);
    this.loop.start();
  }

  /**
   * The app's stop: the target is 0, whatever was still to be written for a start is dropped in
   * this call, and the stop is written at once while the link is up, whatever the app knows of
   * the belt (running, standing, unknown, a link just back). A stop always wins, also when the
   * target was 0 already (a belt that runs in the treadmill's own mode).
   */
  async stop(): Promise<void> {
    const stopped = this.halt(true);
    void logDebug(`${this.logPrefix}Stop requested`);
    await stopped;
  }

  /**
   * A new start request for the target in force: while the belt is not seen running its start
   * is written again (a START is a request, not a repeat of a tick), also when an earlier start
   * is still under way and the treadmill has shown nothing of it yet: it may have been stopped
   * before it reported, or never taken it. A belt whose reports have shown it being stopped at the
   * treadmill (belt-trend.ts) runs under no start any more: a START writes its start while the
   * belt still spins down, whatever the START's speed. A belt seen running and not shown being
   * stopped there needs none, then or later: where a stop at the treadmill may have begun that no
   * report shows yet, the app cannot tell whether it came before the START or after, and the stop
   * wins. Only a start whose start command has gone out and not yet been answered counts as this
   * request's start too: one whose speed ahead of the command is still being written does not.
   */
  requestStart(): void {
    if (!this.active || this.target() <= 0) return;
    const stopShown = this.trend.stopShown();
    if (this.seenRunning && !stopShown) return;
    const start = this.start;
    if (start?.writtenAt !== undefined && start.answeredAt === undefined && this.lastStartCommand === 'sent') return;
    // The belt runs under no start any more, whatever speed it still spins down at.
    this.askStart(false).afterStopShown = stopShown;
  }

  /**
   * The limit in force. A belt held to an earlier limit keeps that limit's bound: a new limit
   * is written at once and can only bring the stop sooner (limit-hold.ts).
   */
  setSpeedLimit(limit: number): void {
    this.limit = Number.isFinite(limit) && limit > 0 ? limit : 0;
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
    if (!wasAsked) this.askStart(true);
    else if (this.target() !== before) this.targetChanged();
    return true;
  }

  /**
   * The belt stopped without the app asking (a stop at the treadmill, a lost link, a start that
   * never showed): the target is 0 in this same call, before anyone hears of it, and a belt that
   * may move gets its stop, the link up or not (a lost link's is written at its return).
   */
  protected reportExternalStop(reason: string): void {
    void this.halt(false);
    this.stops.next(reason);
  }

  /**
   * One report of the treadmill: whether its belt runs and at what speed, a stop status it newly
   * shows, and how a standing belt is told in the stop's reason. While the target is above 0, a
   * stop status is a stop at the treadmill (the device driver leaves out its answer to the
   * app's own stop), and so is a belt seen running (counting down or moving) and now standing
   * when no stop of the app's explains it (a mode frame is no stop). A belt that has shown
   * nothing of a start yet has it under way, standing or not: only the start timeout gives it up.
   * A belt seen running counts only when seen since the start request; a WalkingPad's driver
   * passes only statuses asked after the start's frame went out.
   */
  protected beltReported(
    running: boolean,
    speed: number,
    stopStatus?: string,
    standing = 'belt standing without a stop from the app',
  ): void {
    const ownStop = this.ownStopShowing();
    const wasRunning = this.seenRunning;
    // After a start asked during a spin-down, the belt coming to a stand is no stop at the
    // treadmill until it has run up: until then it shows the belt of before the start.
    if (!running) this.seenRunning = false;
    else if (!this.trend.slowingFromBefore()) this.seenRunning = true;
    const start = this.start;
    if (running) {
      // While the app's stop is not yet seen followed, a running belt may still be the one of
      // before it: it shows the start followed only after that, or at the speed of a start the
      // treadmill has taken since. Then the old stop explains nothing any more. The target goes
      // out again at once: a treadmill that refused it while standing runs at a speed of its own.
      // A belt that slows by itself, or still comes down from before the start, has not taken
      // the start (yet).
      if (
        start?.writtenAt !== undefined &&
        !start.running &&
        (!ownStop || this.atSpeedOf(start, speed)) &&
        !this.trend.slowingByItself() &&
        !this.trend.slowingFromBefore()
      ) {
        start.running = true;
        this.appStopAt = 0;
        this.targetChanged();
      }
    } else {
      this.appStopAt = 0;
      this.stopUnseen = false;
      if (this.lastStopWrite > this.lastStartWrite) this.startUnstopped = false;
    }
    if (!this.active || this.target() <= 0) return;
    if (stopStatus !== undefined) this.reportExternalStop(stopStatus);
    else if (wasRunning && !running && !ownStop) this.reportExternalStop(standing);
  }

  /**
   * A report carried a speed of its own (not a status that repeats the speed held). A belt that
   * runs on for real after a slowing gets the target held back meanwhile.
   */
  protected speedReported(speed: number): void {
    this.speedReportedSince = true;
    this.speedReportedAt = Date.now();
    this.trend.note(speed, this.target(), this.speedReportedAt);
    if (this.speedHeldBack && speed > 0 && !this.trend.slowingByItself()) {
      this.speedHeldBack = false;
      this.targetChanged();
    }
  }

  /**
   * What the device service still held when the driver was activated, as the belt's last known
   * state: not a report, so it shows no movement and no stop, but a belt it shows running needs
   * no start and may need a stop, and its speed is where the belt's trend starts from.
   */
  protected beltHeld(running: boolean, speed: number): void {
    this.seenRunning = running;
    this.trend.note(running ? speed : 0, this.target(), Date.now());
  }

  /** `start` was answered and the belt runs at its target: no belt of before the app's stop. */
  private atSpeedOf(start: StartRequest, speed: number): boolean {
    return start.answeredAt !== undefined && Math.abs(speed - this.target()) <= SPEED_TOLERANCE;
  }

  /** A start is in force and its writes have begun. */
  protected startWritten(): boolean {
    return this.start?.writtenAt !== undefined;
  }

  /** A start is in force and the treadmill's side has answered its start command. */
  protected startAnswered(): boolean {
    return this.start?.answeredAt !== undefined;
  }

  /**
   * The app's latest start command since its last stop: none, sent and not yet answered, or
   * answered. A newer start request that has not sent its own leaves the one before in place: what
   * the treadmill reports is about that one until then.
   */
  protected startCommand(): StartCommand {
    return this.lastStartCommand;
  }

  /**
   * The tick's part once the treadmill is connected and reporting, with its belt as the tick
   * read it: takes a belt that runs already as started, writes a start once the treadmill is
   * ready, stops a belt that runs while the target is 0 and sends the target again when the
   * belt runs at another speed. The writes wait while the app does not run the belt (`inControl`
   * false: a WalkingPad in its own automatic mode). Nothing here waits for the treadmill's
   * answer to a write: a treadmill that answers late must not hold up the next tick.
   */
  protected control(speed: number, running: boolean, inControl: boolean, unwantedLine: string): void {
    const start = this.start;
    const ownStop = this.ownStopShowing();
    if (
      start &&
      start.writtenAt === undefined &&
      !start.afterStopShown &&
      this.seenRunning &&
      !ownStop &&
      !this.stopUnseen &&
      !this.trend.slowingByItself()
    ) {
      // A belt that runs already, with no stop of the app's under way (the treadmill's own mode,
      // its own start button), needs no start: only the target. One spinning down from the
      // app's stop, or from a stop at the treadmill, is no such belt.
      this.takeOver(start, false);
    }
    if (!inControl) return;
    const target = this.target();
    if (target === 0) {
      if (running || speed > 0) this.stopUnwanted(unwantedLine);
      return;
    }
    if (start && start.writtenAt === undefined && this.readyToStart()) {
      // First of all: a belt above the limit gets the target (at or below it) ahead of the start.
      // Not waited for: a write the treadmill answers late must not hold up the next tick.
      this.writeStart(start).catch(
        (error: unknown) => void logError(`${this.logPrefix}Could not start the belt: ${errorText(error)}`),
      );
      return;
    }
    // Until a report has told the belt's speed since the app's last stop or start request, the
    // speed held is the belt's of before: no limit to hold it to yet.
    if (!this.speedReportedSince) this.limitHold.clear();
    else if (this.holdToLimit(speed, running)) return;
    if (start?.running && running) this.correctSpeed(speed, target);
  }

  /**
   * The app writes the treadmill's mode again (a WalkingPad taken to its own automatic mode at its
   * mode button, where it ignores a start): a start written and not yet shown may have been
   * ignored, so it waits for the mode and is written again once the treadmill is ready, its
   * time counted afresh. It is the same request's start, not one of the tick's own.
   */
  protected startWaitsForMode(): void {
    const start = this.start;
    if (!start || start.writtenAt === undefined || start.running) return;
    this.start = { askedAt: Date.now(), running: false };
  }

  /** Ends the loop and the following at once, showing a standing belt; false when the driver was not active. */
  protected stopActivity(): boolean {
    if (!this.active) return false;
    this.activeFlag.next(false);
    // A switch leaves the target at 0: the next activation starts nothing by itself.
    this.requestedTarget = 0;
    this.start = undefined;
    this.speedHeldBack = false;
    this.lastStartCommand = 'none';
    this.limitHold.clear();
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
   * Applies fields to the state and publishes it when it changed; `report`: the fields come from
   * a report of the treadmill that came after the start in force went out. A treadmill that is
   * not connected reports no speed: the avatar must not walk on after a lost link; nor after a
   * stop until a report shows the belt moving for a start the treadmill took since, whatever
   * comes late (a spinning-down belt, a status asked before the stop). Where the treadmill runs
   * its own belt (a WalkingPad in its automatic mode), a belt that stood after the stop and moves
   * again shows too. A link that goes down while active is a stop the app did not ask for: after
   * the reconnect the belt must not start again at the old target.
   */
  protected patch(fields: Partial<DriverState>, report = false): void {
    const next = { ...this.state, ...fields };
    if (report && this.standingShownSince !== 0) {
      const moving = next.running || next.currentSpeed > 0;
      // A belt still coming down from before the start in force shows nothing of it, nor does one
      // taken as started until a report shows it not slowing (it may spin down from a halt).
      const start = this.start;
      if (start?.takenOver && moving && !this.trend.slowedLast()) start.takenOver = false;
      const started = this.startAnswered() && !this.trend.slowingFromBefore() && !start?.takenOver;
      if (!moving) this.standingSeenSinceStop = true;
      else if (this.speedTaken() ? started : this.standingSeenSinceStop) {
        this.standingShownSince = 0;
      }
    }
    if (!next.connected || this.standingShownSince !== 0) {
      next.currentSpeed = 0;
      next.running = false;
    }
    const linkLost = this.state.connected && !next.connected;
    // Before the belt is forgotten: the stop goes to a belt that may move, for the link's return.
    if (linkLost && this.active && this.requestedTarget > 0) this.reportExternalStop('link lost');
    if (linkLost) {
      this.seenRunning = false;
      this.trend.clear();
    }
    this.update('patch', next);
  }

  /**
   * Every tick: a start the belt has not followed within START_TIMEOUT_MS of its write (or of
   * its request, while the treadmill never got ready for it) is given up, connected or not,
   * before the driver's own tick; not while the belt is seen running since it was asked (slowed
   * at the treadmill as it started, say), only once it stands.
   */
  private async loopTick(): Promise<void> {
    const start = this.start;
    const late = start !== undefined && Date.now() - (start.writtenAt ?? start.askedAt) > START_TIMEOUT_MS;
    if (start && late && !start.running && !this.seenRunning) {
      this.reportExternalStop(START_NOT_FOLLOWED);
    }
    await this.tick();
  }

  /**
   * From now on the state shows the belt standing until a report shows it moving for a start the
   * treadmill answered since (see `patch`), whatever the treadmill last reported.
   */
  private showStanding(why: string): void {
    this.standingShownSince = Date.now();
    this.standingSeenSinceStop = false;
    this.update(why, { running: false, currentSpeed: 0 });
  }

  /** The belt may be moving: it runs, or a start was written and no stop since that it followed. */
  private beltMayMove(): boolean {
    return this.startUnstopped || this.seenRunning || this.state.running || this.state.currentSpeed > 0;
  }

  /**
   * Whether a status that says "stopped" is the treadmill's answer to a stop of the app's: one such
   * status for each stop written, within OWN_STOP_EXPLAINS_MS of the last. Any other is a stop at
   * the treadmill.
   */
  protected answersOwnStop(): boolean {
    if (this.lastStopWrittenAt === 0 || Date.now() - this.lastStopWrittenAt > OWN_STOP_EXPLAINS_MS) return false;
    if (this.stopsUnanswered === 0) return false;
    this.stopsUnanswered--;
    // The belt the answer shows standing is that stop's too, though a report since the stop
    // showed the belt standing (the answer to another stop of the app's, written in the same moment).
    this.appStopAt ||= this.lastStopWrittenAt;
    return true;
  }

  /** The app's stop explains the belt: asked less than OWN_STOP_EXPLAINS_MS ago and not yet seen followed. */
  private ownStopShowing(): boolean {
    if (this.appStopAt !== 0 && Date.now() - this.appStopAt > OWN_STOP_EXPLAINS_MS) this.appStopAt = 0;
    return this.appStopAt !== 0;
  }

  /**
   * Ends the start in force and everything still to be written for it, and writes the stop at
   * once. The app's own stop (`byApp`, which also explains a standing belt for a while) is
   * always written, whatever the app knows of the belt and of the link: a belt the app has not
   * heard of since its link came back may still run, and the native side keeps a stop asked
   * while the link of the treadmill it held is down for that link's return. A stop the app did
   * not ask for is written when the belt may be moving.
   */
  private halt(byApp: boolean): Promise<void> {
    this.requestedTarget = 0;
    this.start = undefined;
    this.speedHeldBack = false;
    this.limitHold.clear();
    this.cancelSpeedAfterStart();
    const now = Date.now();
    const mayMove = this.beltMayMove();
    // A stop the app writes explains a standing belt for a while (its answer among the reports):
    // also one the app has not seen moving, which may spin down from before all the same.
    if ((byApp || mayMove) && (mayMove || this.linkUp())) this.appStopAt = now;
    // A start still waiting to be written is dropped by the stop: what comes now is about no start.
    this.lastStartCommand = 'none';
    // The avatar stands at once, whatever the treadmill last reported and whether or not it
    // reports again.
    this.showStanding('halt');
    if (!this.active || (!byApp && !mayMove)) return Promise.resolve();
    return this.stopBelt();
  }

  private stopBelt(): Promise<void> {
    this.stopUnseen = true;
    this.speedReportedSince = false;
    this.loop.mark('STOP');
    this.lastStopWrite = ++this.writes;
    if (this.lastStopWrittenAt === 0 || Date.now() - this.lastStopWrittenAt > OWN_STOP_EXPLAINS_MS)
      this.stopsUnanswered = 0;
    this.lastStopWrittenAt = Date.now();
    this.stopsUnanswered++;
    return this.sendStop();
  }

  /**
   * A start request: the tick writes its start once the treadmill is ready, whatever slowing was
   * seen before it (a request is a request). One that takes a stopped target above 0 starts the
   * limit's rule afresh, from the next report.
   */
  private askStart(fromStopped: boolean): StartRequest {
    const start: StartRequest = { askedAt: Date.now(), running: false };
    this.start = start;
    // The app's last word to the belt a stop: it may still spin down from it, whatever its speed.
    this.trend.startAsked(this.lastStopWrite > this.lastStartSent);
    this.speedHeldBack = false;
    // Only a belt seen running since the request, then standing, was stopped at the treadmill:
    // one stopped there before it (the report still on its way) is no stop of this start.
    this.seenRunning = false;
    if (!fromStopped) return start;
    this.speedReportedSince = false;
    this.limitHold.clear();
    return start;
  }

  /**
   * A changed target in force goes out at once while the belt runs or a start was written: the
   * one in force, or one a START has since asked again, whose writes may still be on their way.
   */
  private targetChanged(): void {
    const target = this.target();
    if (!this.active || target <= 0 || !this.speedTaken()) return;
    if (this.start?.writtenAt === undefined && !this.startUnstopped) return;
    void this.writeSpeed(target, 'the new target speed');
  }

  /**
   * Writes a target speed and answers what became of it. A speed the treadmill refuses while its
   * belt runs above the limit leaves nothing to hold the belt to it: the belt is stopped.
   */
  private async writeSpeed(speed: number, what: string): Promise<SpeedOutcome> {
    if (!this.beltMayBeMoved(what)) return 'not written';
    this.loop.mark('SET_SPEED');
    // Taken as it goes out (its answer may come late); one the treadmill refuses is not.
    const sent = this.trend.targetTaken(speed, Date.now());
    // The gate again at the speed's turn: a report while it waited may show the slowing.
    let heldAtTurn = false;
    const mayGo = () => {
      heldAtTurn = !this.beltMayBeMoved(what);
      return !heldAtTurn;
    };
    let outcome: SpeedOutcome;
    try {
      outcome = await this.sendSpeed(speed, mayGo);
    } catch (error) {
      void logError(`${this.logPrefix}Could not send ${what}: ${errorText(error)}`);
      return 'not written';
    }
    if (outcome === 'refused' || heldAtTurn) this.trend.targetRefused(sent);
    // Against the limit in force now: one raised meanwhile may have let the belt go.
    const breach = this.limitHold.breach();
    if (outcome === 'refused' && breach && this.limit > 0 && breach.speed > this.limit + SPEED_TOLERANCE) {
      this.stopAboveLimit(
        `The treadmill refused the speed of ${speed} km/h while its belt ran at ${breach.speed} km/h, ` +
          `above the limit of ${breach.limit} km/h; belt stopped`,
      );
    }
    return outcome;
  }

  /**
   * The one gate of every speed and start the app writes: none while the belt slows by itself
   * (belt-trend.ts), whoever asked. A speed held back is written once the belt runs on for real.
   */
  private beltMayBeMoved(what: string): boolean {
    if (!this.trend.slowingByItself()) return true;
    this.speedHeldBack = true;
    void logDebug(`${this.logPrefix}Held back ${what}: the belt is being stopped at the treadmill`);
    return false;
  }

  /**
   * The limit holds on the belt (limit-hold.ts): a belt reported above it by more than the
   * tolerance gets the target (at or below the limit) written at once, whatever the drift rule
   * would wait for; one whose treadmill refuses that speed, or that is still above the limit
   * when its time is up, is stopped. Answers whether the belt is above the limit.
   */
  private holdToLimit(speed: number, running: boolean): boolean {
    if (!this.speedTaken()) {
      this.limitHold.clear();
      return false;
    }
    const sent = this.target();
    switch (this.limitHold.observe(speed, running, this.limit, sent, Date.now(), this.speedReportedAt)) {
      case 'within':
        return false;
      case 'write':
        void this.writeSpeed(sent, 'the speed limit');
        return true;
      case 'wait':
        return true;
      case 'stop': {
        const breach = this.limitHold.breach()!;
        this.stopAboveLimit(
          `The treadmill kept its belt at ${breach.speed} km/h, above the limit of ${breach.limit} km/h, ` +
            `${breach.allowedMs / 1000} s after it was sent ${breach.sent} km/h; belt stopped`,
        );
        return true;
      }
    }
  }

  /** The app's stop of a belt that stays above the limit, said once as a Warn line of its own. */
  private stopAboveLimit(text: string): void {
    void logWarn(`${this.logPrefix}${text}`);
    void this.halt(true);
    this.stops.next(LIMIT_NOT_HELD);
  }

  /** The tick's stop of a belt that moves while the target is 0: at most once per STOP_REPEAT_MS. */
  private stopUnwanted(logLine: string): void {
    void logDebug(`${this.logPrefix}${logLine}`);
    if (!this.loop.elapsed('STOP', STOP_REPEAT_MS) || this.target() > 0 || !this.active) return;
    this.appStopAt = Date.now();
    // The app's stop like any other: the avatar stands from now on, the belt runs or not.
    if (this.standingShownSince === 0) this.showStanding('stopUnwanted');
    void this.stopBelt();
  }

  /**
   * Writes the start of `start`, once: the target first unless the treadmill starts at it by
   * itself, so the belt first runs at the speed asked for; the target again 1000 ms later. Each
   * write goes out only while `start` is still the start in force: a stop meanwhile has ended it.
   */
  private async writeStart(start: StartRequest): Promise<void> {
    const now = Date.now();
    // The app's last word to the belt before this was a start: the belt may run under it.
    const underOwnStart = this.lastStartSent > this.lastStopWrite;
    start.writtenAt = now;
    this.lastStartWrite = ++this.writes;
    this.startUnstopped = true;
    this.loop.mark('START');
    const inForce = () => this.start === start && this.active && this.target() > 0;
    // A speed refused here holds no start back: some treadmills take one only while running.
    if (!this.startsAt(this.target())) {
      await this.writeSpeed(this.target(), 'the speed before the start');
      if (!inForce()) return;
    }
    // A stop at the treadmill seen since the start was asked ends it: the stop wins.
    if (!this.beltMayBeMoved('the start')) {
      this.reportExternalStop('belt slowing without a stop from the app');
      return;
    }
    // A report since the request shows the belt running under the app's start of before, whose
    // report had not come yet: a second start may count the belt down under the walker.
    if (this.seenRunning && underOwnStart && !start.afterStopShown) {
      this.takeOver(start, !this.startsAt(this.target()));
      return;
    }
    this.lastStartCommand = 'sent';
    this.lastStartSent = ++this.writes;
    await this.sendStart();
    // Answered, whatever came meanwhile; a stop meanwhile has made it none.
    if (this.lastStartCommand === 'sent') this.lastStartCommand = 'answered';
    if (!inForce()) return;
    start.answeredAt = Date.now();
    // From now on only what the treadmill reports after the start speaks of its belt: a report
    // from before it (asked before a stop, say) showed nothing of this start.
    this.seenRunning = false;
    // The treadmill took the start after the app's last stop: from now on a "stopped by the
    // user" status is about this start, never that stop's answer.
    this.lastStopWrittenAt = 0;
    this.cancelSpeedAfterStart();
    this.speedAfterStart = setTimeout(() => {
      this.speedAfterStart = undefined;
      if (!inForce()) return;
      void this.writeSpeed(this.target(), 'the speed after the start');
    }, SPEED_AFTER_START_MS);
  }

  /**
   * `start` needs no start of its own: the belt runs already, and gets only the target (unless
   * `speedSent`: it went out ahead of the start).
   */
  private takeOver(start: StartRequest, speedSent: boolean): void {
    start.writtenAt ??= Date.now();
    start.answeredAt = Date.now();
    start.running = true;
    start.takenOver = true;
    if (!speedSent) this.targetChanged();
  }

  private cancelSpeedAfterStart(): void {
    clearTimeout(this.speedAfterStart);
    this.speedAfterStart = undefined;
  }

  /**
   * Sends the same target again when the belt runs more than 0.4 km/h from it, at most once per
   * CORRECTION_INTERVAL_MS and not in the first 10 s after a start; like every speed, not to a
   * belt that slows by itself.
   */
  private correctSpeed(speed: number, target: number): void {
    if (Math.abs(speed - target) <= SPEED_TOLERANCE) return;
    void logDebug(`${this.logPrefix}Speed deviation too high`);
    if (!this.loop.elapsed('START', NO_CORRECTION_AFTER_START_MS)) return;
    void this.loop.guarded('SET_SPEED', CORRECTION_INTERVAL_MS, async () => {
      if (this.active && this.target() > 0 && this.speedTaken()) await this.writeSpeed(this.target(), 'the target');
    });
  }
}
