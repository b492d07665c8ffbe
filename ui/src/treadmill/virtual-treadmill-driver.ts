// A simulated treadmill: every 200 ms its speed moves a fifth of the way to the target, and
// distance and steps count from that speed. It lets the whole UI run without a device.
import { BehaviorSubject, type Observable } from 'rxjs';
import { logWarn } from '../lib/log';
import { clamp, roundHalfUp } from '../lib/numbers';
import type { DriverId, DriverState, TreadmillDriver } from './driver';

export const VIRTUAL_STEP_MS = 200;
/** A new target takes effect this long after it was set. */
export const VIRTUAL_TARGET_DELAY_MS = 500;

const INITIAL_STATE: Readonly<DriverState> = Object.freeze({
  connected: false,
  running: false,
  currentSpeed: 0,
  minSpeed: 0.5,
  minSpeedStep: 0.1,
  maxSpeed: 10,
  distanceSupported: true,
  distance: 0,
  stepsSupported: true,
  steps: 0,
});

export class VirtualTreadmillDriver implements TreadmillDriver {
  private readonly state = new BehaviorSubject<DriverState>({ ...INITIAL_STATE });
  private timer: ReturnType<typeof setInterval> | undefined;
  private targetSpeed = 0;

  get stateChanges(): Observable<DriverState> {
    return this.state.asObservable();
  }

  driverId(): DriverId {
    return 'VIRTUAL';
  }

  async activateDriver(): Promise<void> {
    if (this.timer !== undefined) return;
    this.timer = setInterval(() => this.step(), VIRTUAL_STEP_MS);
  }

  async deactivateDriver(): Promise<void> {
    this.state.next({ ...INITIAL_STATE });
    clearInterval(this.timer);
    this.timer = undefined;
  }

  /** Takes effect 500 ms later, against the maximum of that moment; later calls win. */
  async setTargetSpeed(speed: number): Promise<void> {
    if (!Number.isFinite(speed)) {
      void logWarn(`Virtual Treadmill Driver: Refused target speed ${speed}: not a finite number`);
      return;
    }
    setTimeout(() => {
      this.targetSpeed = clamp(speed, 0, this.state.value.maxSpeed);
    }, VIRTUAL_TARGET_DELAY_MS);
  }

  /** A simulated belt has no stop of its own: it slows down to 0 as it would for a target of 0. */
  stop(): Promise<void> {
    return this.setTargetSpeed(0);
  }

  private step(): void {
    let s = this.state.value;
    const delta = (this.targetSpeed - s.currentSpeed) / 5;
    let speed = roundHalfUp(clamp(s.currentSpeed + delta, 0, s.maxSpeed), 2);
    if (delta < 0 && speed < 0.2) speed = 0;
    if (speed === 0) {
      s = { ...s, distance: 0, steps: 0 };
      this.state.next(s);
    }
    const distance = (s.distance ?? 0) + ((speed * 1000) / 3600) * (VIRTUAL_STEP_MS / 1000);
    this.state.next({ ...s, connected: true, running: speed > 0, currentSpeed: speed, distance, steps: Math.floor(distance * 1.4) });
  }
}
