// The treadmill as the rest of the UI sees it: the active driver (from the settings), its
// states turned into one TreadmillState, the target speed and the user's speed limit. Driver
// changes run one at a time: the old driver is fully deactivated before the new one starts.
// The state is a Model: an equal state is not published again.
//
// This service is the one guard of the belt: the panel, OSC control, the WebSocket API and the
// settings only ask (requestTarget, requestStep, requestLimit, requestStop, resetStatistics),
// and only the rules here decide the target, the limit, a start and a stop. From the first
// moment of a way out (haltForWayOut) it takes no start and no target above 0 from anyone.
import {
  BehaviorSubject,
  EMPTY,
  type Observable,
  Subscription,
  catchError,
  combineLatest,
  distinctUntilChanged,
  filter,
  from,
  switchMap,
} from 'rxjs';
import { errorText } from '../lib/errors';
import { logDebug, logError, logInfo, logWarn } from '../bridge/log';
import { Model } from '../lib/model';
import { clamp, roundHalfUp } from '../lib/numbers';
import { stepSpeed } from '../lib/speed-step';
import { sleep } from '../lib/time';
import type { Units } from '../lib/units';
import type { SettingsStore } from '../settings/ports';
import type { StatsReports } from '../stats/ports';
import { type DriverState, LIMIT_NOT_HELD, START_NOT_FOLLOWED, START_TIMEOUT_MS, type TreadmillDriver } from './driver';

export interface TreadmillState {
  connected: boolean;
  running: boolean;
  currentSpeed: number;
  targetSpeed: number;
  userSpeedLimit: number;
  deviceSpeedRange: { min: number; max: number; step: number };
  stepsSupported: boolean;
  distanceSupported: boolean;
}

export const INITIAL_TREADMILL_STATE: Readonly<TreadmillState> = Object.freeze({
  connected: false,
  running: false,
  currentSpeed: 0,
  targetSpeed: 0,
  userSpeedLimit: 0,
  deviceSpeedRange: { min: 0, max: 0, step: 0.5 },
  stepsSupported: false,
  distanceSupported: false,
});

/** Beyond this gap between two states the distance estimate starts again. */
const ESTIMATE_GAP_LIMIT_MS = 10_000;
/** While the belt runs the estimate also grows on this timer: a steady belt reports nothing. */
export const DISTANCE_TICK_MS = 1000;

const NO_DRIVER = 'no driver' as const;
/** A statistics reset takes the driver away for this long, so the device starts afresh. */
export const RESTART_AWAY_MS = 1000;
/** Targets and limits are kept on the 0.01 km/h grid the treadmills are sent. */
const SPEED_DECIMALS = 2;
/** The lowest limit that can be asked: one step of that grid, below every device's minimum. */
export const LOWEST_LIMIT = 0.01;

/** The drivers each driver id names; the composition root builds them. */
export interface DriverSources {
  walkingPad: TreadmillDriver;
  ftms: TreadmillDriver;
  newVirtual(): TreadmillDriver;
}

/** True for a finite number; anything else is refused with a Warn line. */
function finiteOrWarn(what: string, value: number): boolean {
  if (Number.isFinite(value)) return true;
  void logWarn(`Refused ${what} ${value}: not a finite number`);
  return false;
}

export class TreadmillService extends Model<TreadmillState> {
  private readonly driverSubject = new BehaviorSubject<TreadmillDriver | null>(null);

  private lastKnownMaxDeviceSpeed = 0;
  private lastKnownDeviceSpeed = 0;
  private lastKnownDeviceSpeedUpdate = Date.now();
  private estimatedDistance = 0;
  /** The last state of the active driver that was handled. */
  private lastDriverState: DriverState | undefined;

  private switches: Promise<void> = Promise.resolve();
  /** Counts driver changes, so states of a driver that is no longer active are dropped. */
  private generation = 0;
  private driverStates: Subscription | undefined;
  private readonly subscriptions = new Subscription();
  /** A way out is under way: only stops are taken. */
  private wayOut = false;

  constructor(
    private readonly settings: SettingsStore,
    private readonly stats: StatsReports,
    private readonly drivers: DriverSources,
  ) {
    super({ ...INITIAL_TREADMILL_STATE });
  }

  /** The active driver at once, then every change. */
  get driver$(): Observable<TreadmillDriver | null> {
    return this.driverSubject.asObservable();
  }

  get activeDriver(): TreadmillDriver | null {
    return this.driverSubject.value;
  }

  async init(): Promise<void> {
    let previous: TreadmillDriver | null = null;
    this.subscriptions.add(
      this.driverSubject.subscribe((next) => {
        this.changeDriver(previous, next);
        previous = next;
      }),
    );
    // The target feed: the active driver gets the target whenever either changes. A driver
    // that fails one call is logged and keeps getting the next ones.
    this.subscriptions.add(
      combineLatest([this.driverSubject, this.select((s) => s.targetSpeed)])
        .pipe(
          switchMap(([driver, target]) =>
            driver
              ? from(driver.setTargetSpeed(target)).pipe(
                  catchError((error: unknown) => {
                    void logError(`Could not pass the target speed on: ${errorText(error)}`);
                    return EMPTY;
                  }),
                )
              : EMPTY,
          ),
        )
        .subscribe(),
    );
    // The limit feed: the active driver holds its belt to the limit in force.
    this.subscriptions.add(
      combineLatest([this.driverSubject, this.select((s) => s.userSpeedLimit)]).subscribe(([driver, limit]) =>
        driver?.setSpeedLimit(limit),
      ),
    );
    this.subscriptions.add(
      this.driverSubject
        .pipe(switchMap((driver) => driver?.externalStops$ ?? EMPTY))
        .subscribe((reason) => this.onExternalStop(reason)),
    );
    this.subscriptions.add(
      this.settings
        .select((s) => s.driver)
        .pipe(
          distinctUntilChanged(),
          filter((id) => id !== this.activeDriver?.driverId()),
        )
        .subscribe((id) => this.setDriver(this.driverFor(id))),
    );
    const timer = setInterval(() => this.estimateWhileRunning(), DISTANCE_TICK_MS);
    this.subscriptions.add(() => clearInterval(timer));
  }

  /** The driver a settings value names; none for an unknown value. */
  driverFor(id: string): TreadmillDriver | null {
    switch (id) {
      case 'WALKINGPAD':
        return this.drivers.walkingPad;
      case 'FTMS':
        return this.drivers.ftms;
      case 'VIRTUAL':
        return this.drivers.newVirtual();
      default:
        return null;
    }
  }

  setDriver(driver: TreadmillDriver | null): void {
    if (driver !== this.activeDriver) this.driverSubject.next(driver);
    if (driver) this.settings.updateSettings({ driver: driver.driverId() });
  }

  /**
   * Asks for a target speed. A value that is not a finite number is refused with a Warn line;
   * 0 or below is a stop. A speed above 0 is taken only while a treadmill is connected and its
   * range is known; it is held to the range, then to the user's limit, and kept on the 0.01
   * km/h grid.
   */
  requestTarget(speed: number): void {
    this.takeTarget(speed);
  }

  /**
   * The START of the panel and of OSC: a target as `requestTarget` takes it, and a new start
   * request for the active driver, which writes the start again while the belt is not seen
   * running, even when the target was above 0 already (an earlier start may never have shown).
   */
  requestStart(speed: number): void {
    if (this.takeTarget(speed) && this.state.targetSpeed > 0) this.activeDriver?.requestStart();
  }

  /**
   * Asks for one speed step up or down from the target, on the grid of the display units and
   * within `lowest` .. the user's limit. A step never starts a standing belt (target 0): a
   * start is asked for as one.
   */
  requestStep(direction: 'up' | 'down', units: Units, lowest: number): void {
    const { targetSpeed, userSpeedLimit } = this.state;
    if (targetSpeed <= 0) return;
    this.requestTarget(stepSpeed(targetSpeed, direction, units, lowest, userSpeedLimit));
  }

  /**
   * Asks for a user speed limit, kept on the 0.01 km/h grid and held to the device range while
   * one is known (at or below the minimum it is the minimum). Without a range the limit is kept
   * as asked and held to the range once it is known; one that rounds to 0 or below is kept as
   * LOWEST_LIMIT, which the range raises to its minimum: an asked limit never means "none", as
   * only the stored default of 0 does. The limit is stored in the settings; a lower limit takes
   * the target down with it. A value that is not a finite number is refused with a Warn line.
   */
  requestLimit(limit: number): void {
    if (!finiteOrWarn('speed limit', limit)) return;
    const { min, max } = this.state.deviceSpeedRange;
    const requested = Math.max(LOWEST_LIMIT, roundHalfUp(limit, SPEED_DECIMALS));
    const applied = max > 0 ? clamp(requested, min, max) : requested;
    this.update('requestLimit', (s) => ({ userSpeedLimit: applied, targetSpeed: Math.min(s.targetSpeed, applied) }));
    this.settings.updateSettings({ treadmill_default_userSpeedLimit: applied });
  }

  /**
   * The app's stop: the target is 0, and the active driver stops its belt at once, also when
   * the target was 0 already (a belt that runs in the treadmill's own mode). A stop always
   * wins over whatever the driver still had to do.
   */
  requestStop(): void {
    // The driver's stop first: the target of 0 that follows it is then no second stop to write.
    const driver = this.activeDriver;
    driver?.stop().catch((error: unknown) => void logError(`Could not stop the belt: ${errorText(error)}`));
    this.setTarget(0);
  }

  /**
   * The halt of a way out (the close request, before any quit task): the belt stops, and from now
   * on no start and no target above 0 is taken from anyone (a stream of speeds from the game, say)
   * until `wayOutEnded`. The native side holds the same rule for itself.
   */
  haltForWayOut(): void {
    this.wayOut = true;
    this.requestStop();
  }

  /** The way out ended without an exit (a quit task kept the window open): requests count again. */
  wayOutEnded(): void {
    this.wayOut = false;
  }

  /**
   * The one statistics reset of the panel and the API: the belt stops, the statistics start
   * again from 0, and the driver is taken away for RESTART_AWAY_MS and back, so the device
   * starts afresh. A driver chosen meanwhile stays; the driver comes back with target 0.
   */
  async resetStatistics(): Promise<void> {
    this.requestStop();
    const reset = this.stats.resetStats();
    const driver = this.activeDriver;
    if (driver) {
      this.setDriver(null);
      await sleep(RESTART_AWAY_MS);
      if (this.activeDriver === null) this.setDriver(driver);
    }
    await reset;
  }

  /** The rules of `requestTarget`; answers whether the target was taken. */
  private takeTarget(speed: number): boolean {
    if (!finiteOrWarn('target speed', speed)) return false;
    if (speed <= 0) {
      this.requestStop();
      return true;
    }
    if (this.wayOut) {
      void logDebug(`Refused target speed ${speed}: the app is on its way out`);
      return false;
    }
    const {
      connected,
      deviceSpeedRange: { min, max },
      userSpeedLimit,
    } = this.state;
    if (!connected || max <= 0) {
      void logDebug(`Refused target speed ${speed}: no treadmill connected with a known speed range`);
      return false;
    }
    this.setTarget(roundHalfUp(Math.min(clamp(speed, min, max), userSpeedLimit), SPEED_DECIMALS));
    return true;
  }

  private setTarget(target: number): void {
    this.update('setTarget', { targetSpeed: target });
  }

  private changeDriver(previous: TreadmillDriver | null, next: TreadmillDriver | null): void {
    const switched = this.switches.then(async () => {
      if (previous) await previous.deactivateDriver();
      if (next) await next.activateDriver();
    });
    this.switches = switched.catch(
      (error: unknown) => void logError(`Could not switch the treadmill driver: ${errorText(error)}`),
    );

    this.generation++;
    this.lastKnownMaxDeviceSpeed = -1;
    this.lastKnownDeviceSpeed = 0;
    this.lastKnownDeviceSpeedUpdate = Date.now();
    this.estimatedDistance = 0;
    this.lastDriverState = undefined;
    this.driverStates?.unsubscribe();
    this.driverStates = undefined;
    // The new driver starts with target 0: a belt only moves when its user asks, after the switch.
    this.update('changeDriver', { targetSpeed: 0 });
    const generation = this.generation;
    if (next) this.driverStates = next.state$.subscribe((state) => this.handleState(state, generation));
    else this.handleState(NO_DRIVER, generation);
  }

  private onExternalStop(reason: string): void {
    if (this.state.targetSpeed <= 0) return;
    // The driver has said why in a Warn line of its own.
    if (reason === LIMIT_NOT_HELD) {
      this.setTarget(0);
      return;
    }
    void logInfo(
      reason === START_NOT_FOLLOWED
        ? `The treadmill did not start within ${START_TIMEOUT_MS / 1000} s; target speed set to 0`
        : `The treadmill was stopped outside the app (${reason}); target speed set to 0`,
    );
    this.setTarget(0);
  }

  /**
   * Handles one state of the active driver at once, in arrival order. The statistics are told
   * without waiting for them: nothing on the way from a driver state to the published state
   * waits, so no state is handled late against a target that changed meanwhile.
   */
  private handleState(state: DriverState | typeof NO_DRIVER, generation: number): void {
    if (generation !== this.generation) return;
    let limit = this.state.userSpeedLimit;
    if (this.lastKnownMaxDeviceSpeed <= 0) limit = this.settings.state.treadmill_default_userSpeedLimit;

    if (state === NO_DRIVER) {
      this.update('noDriver', { ...INITIAL_TREADMILL_STATE, userSpeedLimit: limit });
      this.report((stats) => stats.reportSpeed(0));
      return;
    }

    let target = this.state.targetSpeed;
    this.lastKnownMaxDeviceSpeed = state.maxSpeed;
    if (state.maxSpeed > 0 && (limit <= 0 || limit > state.maxSpeed || limit < state.minSpeed)) {
      // No limit (0) is the device maximum; a limit outside the range is held to it.
      limit = limit <= 0 ? state.maxSpeed : clamp(limit, state.minSpeed, state.maxSpeed);
      target = Math.min(target, limit);
      this.settings.updateSettings({ treadmill_default_userSpeedLimit: limit });
    }
    // No target above 0 without a connected treadmill whose range is known. A treadmill that
    // goes takes its range with it, and the FTMS one tells of the range first: a stop outside
    // the app, said as the driver's report of the lost link would say it.
    if ((!state.connected || state.maxSpeed <= 0) && target > 0) {
      void logInfo('The treadmill was stopped outside the app (link lost); target speed set to 0');
      target = 0;
    }
    this.updateEstimate(state.currentSpeed);
    this.lastDriverState = state;

    this.report((stats) => stats.reportSpeed(state.currentSpeed));
    if (state.connected && state.running && state.currentSpeed > 0) {
      const distance = state.distanceSupported ? (state.distance ?? 0) : this.estimatedDistance;
      const steps = state.stepsSupported ? (state.steps ?? 0) : 0;
      this.report((stats) => stats.reportDistance(distance));
      this.report((stats) => stats.reportSteps(steps));
    }

    this.update('driverState', {
      connected: state.connected,
      running: state.running,
      currentSpeed: state.currentSpeed,
      targetSpeed: target,
      userSpeedLimit: limit,
      deviceSpeedRange: { min: state.minSpeed, max: state.maxSpeed, step: state.minSpeedStep },
      stepsSupported: state.stepsSupported ?? false,
      distanceSupported: state.distanceSupported ?? false,
    });
  }

  /** Hands one report to the statistics; its failure is logged and waited for by nobody. */
  private report(send: (stats: StatsReports) => Promise<void>): void {
    try {
      send(this.stats).catch(
        (error: unknown) => void logError(`Could not report to the statistics: ${errorText(error)}`),
      );
    } catch (error) {
      void logError(`Could not report to the statistics: ${errorText(error)}`);
    }
  }

  /** The distance walked since the last state, at the speed that state reported. */
  private updateEstimate(speed: number): void {
    const now = Date.now();
    const gap = now - this.lastKnownDeviceSpeedUpdate;
    if (gap > ESTIMATE_GAP_LIMIT_MS) this.estimatedDistance = 0;
    else this.estimatedDistance += (gap / 1000) * (this.lastKnownDeviceSpeed / 3.6);
    this.lastKnownDeviceSpeed = speed;
    this.lastKnownDeviceSpeedUpdate = now;
  }

  private estimateWhileRunning(): void {
    const state = this.lastDriverState;
    if (!state || state.distanceSupported || !(state.connected && state.running && state.currentSpeed > 0)) return;
    this.updateEstimate(state.currentSpeed);
    const distance = this.estimatedDistance;
    this.report((stats) => stats.reportDistance(distance));
  }
}
