// The treadmill as the rest of the UI sees it: the active driver (from the settings), its
// states turned into one TreadmillState, the target speed and the user's speed limit. Driver
// changes run one at a time: the old driver is fully deactivated before the new one starts.
import { BehaviorSubject, EMPTY, type Observable, Subscription, combineLatest, distinctUntilChanged, filter, from, map, switchMap } from 'rxjs';
import type { AppSettingsService } from '../app/app-settings-service';
import { errorText } from '../lib/errors';
import { logError, logInfo } from '../lib/log';
import type { StatsReports } from '../stats/stats-reports';
import { type DriverState, type TreadmillDriver, clamp } from './driver';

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

/** Where each driver id's driver comes from. */
export interface DriverSources {
  walkingPad(): TreadmillDriver | undefined;
  ftms(): TreadmillDriver | undefined;
  newVirtual(): TreadmillDriver;
}

export class TreadmillService {
  private readonly driverSubject = new BehaviorSubject<TreadmillDriver | null>(null);
  private readonly stateSubject = new BehaviorSubject<TreadmillState>({ ...INITIAL_TREADMILL_STATE });
  private targetSpeed = 0;

  private lastKnownMaxDeviceSpeed = 0;
  private lastKnownDeviceSpeed = 0;
  private lastKnownDeviceSpeedUpdate = Date.now();
  private estimatedDistance = 0;
  /** The last state of the active driver that was handled. */
  private lastDriverState: DriverState | undefined;

  private switches: Promise<void> = Promise.resolve();
  private handling: Promise<void> = Promise.resolve();
  /** Counts driver changes, so states of a driver that is no longer active are dropped. */
  private generation = 0;
  private readonly subscriptions = new Subscription();

  constructor(
    private readonly settings: AppSettingsService,
    private readonly stats: StatsReports,
    private readonly drivers: DriverSources,
  ) {}

  /** The current state at once, then every state (equal ones too). */
  get state$(): Observable<TreadmillState> {
    return this.stateSubject.asObservable();
  }

  get currentState(): TreadmillState {
    return this.stateSubject.value;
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
    this.subscriptions.add(this.driverSubject.subscribe((next) => {
      this.changeDriver(previous, next);
      previous = next;
    }));
    // The target feed: the active driver gets the target whenever either changes.
    const target$ = this.stateSubject.pipe(map((s) => s.targetSpeed), distinctUntilChanged());
    this.subscriptions.add(combineLatest([this.driverSubject, target$])
      .pipe(switchMap(([driver, target]) => (driver ? from(driver.setTargetSpeed(target)) : EMPTY)))
      .subscribe({ error: (error: unknown) => void logError(`Could not pass the target speed on: ${errorText(error)}`) }));
    this.subscriptions.add(this.driverSubject
      .pipe(switchMap((driver) => driver?.externalStops ?? EMPTY))
      .subscribe((reason) => this.onExternalStop(reason)));
    this.subscriptions.add(this.settings.settings$
      .pipe(map((s) => s.driver), distinctUntilChanged(), filter((id) => id !== this.activeDriver?.driverId()))
      .subscribe((id) => this.setDriver(this.driverFor(id))));
    const timer = setInterval(() => this.enqueue(() => this.estimateWhileRunning()), DISTANCE_TICK_MS);
    this.subscriptions.add(() => clearInterval(timer));
  }

  /** The driver a settings value names; none for an unknown value. */
  driverFor(id: string): TreadmillDriver | null {
    switch (id) {
      case 'WALKINGPAD': return this.drivers.walkingPad() ?? null;
      case 'FTMS': return this.drivers.ftms() ?? null;
      case 'VIRTUAL': return this.drivers.newVirtual();
      default: return null;
    }
  }

  setDriver(driver: TreadmillDriver | null): void {
    if (driver !== this.activeDriver) this.driverSubject.next(driver);
    if (driver) this.settings.updateSettings({ driver: driver.driverId() });
  }

  setTargetSpeed(speed: number): void {
    if (speed === this.targetSpeed) return;
    this.targetSpeed = clamp(speed, 0, this.currentState.userSpeedLimit);
    this.publish({});
  }

  /**
   * Sets the user's speed limit (at least 0), held to the device maximum when one is known;
   * without one the limit is stored as asked and applied once the maximum is known.
   */
  setSpeedLimit(limit: number): void {
    const max = this.currentState.deviceSpeedRange.max;
    const requested = Math.max(0, limit);
    const applied = max > 0 ? Math.min(requested, max) : requested;
    if (applied !== this.currentState.userSpeedLimit) {
      this.targetSpeed = clamp(this.targetSpeed, 0, applied);
      this.publish({ userSpeedLimit: applied });
    }
    this.settings.updateSettings({ treadmill_default_userSpeedLimit: applied });
  }

  private publish(patch: Partial<TreadmillState>): void {
    this.stateSubject.next({ ...this.stateSubject.value, ...patch, targetSpeed: this.targetSpeed });
  }

  private changeDriver(previous: TreadmillDriver | null, next: TreadmillDriver | null): void {
    const switched = this.switches.then(async () => {
      if (previous) await previous.deactivateDriver();
      if (next) await next.activateDriver();
    });
    this.switches = switched.catch((error: unknown) => void logError(`Could not switch the treadmill driver: ${errorText(error)}`));

    this.generation++;
    this.lastKnownMaxDeviceSpeed = -1;
    this.lastKnownDeviceSpeed = 0;
    this.lastKnownDeviceSpeedUpdate = Date.now();
    this.estimatedDistance = 0;
    this.lastDriverState = undefined;
    this.driverStates?.unsubscribe();
    const generation = this.generation;
    if (next) {
      this.driverStates = next.stateChanges.subscribe((state) => this.enqueue(() => this.handleState(state, generation)));
    } else {
      this.driverStates = undefined;
      this.enqueue(() => this.handleState(NO_DRIVER, generation));
    }
  }

  private driverStates: Subscription | undefined;

  private onExternalStop(reason: string): void {
    if (this.targetSpeed <= 0) return;
    void logInfo(`The treadmill was stopped outside the app (${reason}); target speed set to 0`);
    this.setTargetSpeed(0);
  }

  /** States are handled one at a time, in arrival order, reports included. */
  private enqueue(work: () => Promise<void>): void {
    this.handling = this.handling
      .then(work)
      .catch((error: unknown) => void logError(`Could not handle the treadmill state: ${errorText(error)}`));
  }

  private async handleState(state: DriverState | typeof NO_DRIVER, generation: number): Promise<void> {
    if (generation !== this.generation) return;
    let limit = this.currentState.userSpeedLimit;
    if (this.lastKnownMaxDeviceSpeed <= 0) limit = this.settings.settingsSync.treadmill_default_userSpeedLimit;

    if (state === NO_DRIVER) {
      this.targetSpeed = 0;
      this.stateSubject.next({ ...INITIAL_TREADMILL_STATE, userSpeedLimit: limit });
      await this.stats.reportSpeed(0);
      return;
    }

    this.lastKnownMaxDeviceSpeed = state.maxSpeed;
    if (state.maxSpeed > 0 && (limit <= 0 || limit > state.maxSpeed)) {
      limit = state.maxSpeed;
      this.targetSpeed = clamp(this.targetSpeed, 0, limit);
      this.settings.updateSettings({ treadmill_default_userSpeedLimit: limit });
    }
    this.updateEstimate(state.currentSpeed);
    this.lastDriverState = state;

    await this.stats.reportSpeed(state.currentSpeed);
    if (state.connected && state.running && state.currentSpeed > 0) {
      await this.stats.reportDistance(state.distanceSupported ? (state.distance ?? 0) : this.estimatedDistance);
      await this.stats.reportSteps(state.stepsSupported ? (state.steps ?? 0) : 0);
    }

    this.publish({
      connected: state.connected,
      running: state.running,
      currentSpeed: state.currentSpeed,
      userSpeedLimit: limit,
      deviceSpeedRange: { min: state.minSpeed, max: state.maxSpeed, step: state.minSpeedStep },
      stepsSupported: state.stepsSupported ?? false,
      distanceSupported: state.distanceSupported ?? false,
    });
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

  private async estimateWhileRunning(): Promise<void> {
    const state = this.lastDriverState;
    if (!state || state.distanceSupported || !(state.connected && state.running && state.currentSpeed > 0)) return;
    this.updateEstimate(state.currentSpeed);
    await this.stats.reportDistance(this.estimatedDistance);
  }
}
