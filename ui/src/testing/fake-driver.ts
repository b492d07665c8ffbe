// A treadmill driver that records what it is asked and whose activation and deactivation end
// only when the test lets them.
import { BehaviorSubject, Subject } from 'rxjs';
import type { DriverId, DriverState, TreadmillDriver } from '../treadmill/driver';

export const DRIVER_STATE: DriverState = {
  connected: true,
  running: false,
  currentSpeed: 0,
  minSpeed: 0.5,
  minSpeedStep: 0.1,
  maxSpeed: 6,
  stepsSupported: true,
  steps: 0,
  distanceSupported: true,
  distance: 0,
};

export class FakeDriver implements TreadmillDriver {
  readonly state = new BehaviorSubject<DriverState>({ ...DRIVER_STATE, connected: false, maxSpeed: 0 });
  readonly stops = new Subject<string>();
  readonly targets: number[] = [];
  readonly limits: number[] = [];
  /** How often the app's stop was asked for, and a start. */
  stopRequests = 0;
  startRequests = 0;
  /** When set, activation and deactivation wait for `release()`. */
  deferred = false;
  private pending: Array<() => void> = [];

  constructor(
    private readonly id: DriverId,
    private readonly journal: string[] = [],
  ) {}

  get state$() {
    return this.state.asObservable();
  }

  get externalStops$() {
    return this.stops.asObservable();
  }

  driverId(): DriverId {
    return this.id;
  }

  activateDriver(): Promise<void> {
    return this.step(`${this.id}.activate`);
  }

  deactivateDriver(): Promise<void> {
    return this.step(`${this.id}.deactivate`);
  }

  async setTargetSpeed(speed: number): Promise<void> {
    this.targets.push(speed);
  }

  async stop(): Promise<void> {
    this.stopRequests++;
  }

  requestStart(): void {
    this.startRequests++;
  }

  setSpeedLimit(limit: number): void {
    this.limits.push(limit);
  }

  /** Lets the oldest waiting activation or deactivation end. */
  release(): void {
    this.pending.shift()?.();
  }

  private step(name: string): Promise<void> {
    this.journal.push(`${name} begins`);
    const done = () => this.journal.push(`${name} ends`);
    if (!this.deferred) {
      done();
      return Promise.resolve();
    }
    return new Promise((resolve) => this.pending.push(() => (done(), resolve())));
  }
}
