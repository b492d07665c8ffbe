// A simulated treadmill: every 200 ms its speed moves a fifth of the way to the target, and
// distance and steps count from that speed. It lets the whole UI run without a device. Its
// state is a Model: a standing belt publishes nothing, a moving one its growing distance.
import { logWarn } from '../bridge/log';
import { Model } from '../lib/model';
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

export class VirtualTreadmillDriver extends Model<DriverState> implements TreadmillDriver {
  private timer: ReturnType<typeof setInterval> | undefined;
  private targetSpeed = 0;

  constructor() {
    super({ ...INITIAL_STATE });
  }

  driverId(): DriverId {
    return 'VIRTUAL';
  }

  async activateDriver(): Promise<void> {
    if (this.timer !== undefined) return;
    this.timer = setInterval(() => this.step(), VIRTUAL_STEP_MS);
  }

  async deactivateDriver(): Promise<void> {
    this.update('deactivateDriver', INITIAL_STATE);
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
      this.targetSpeed = clamp(speed, 0, this.state.maxSpeed);
    }, VIRTUAL_TARGET_DELAY_MS);
  }

  /** The simulated belt follows its target: a start request asks nothing more of it. */
  requestStart(): void {}

  /** The simulated belt never runs above its target, which the treadmill service holds to the limit. */
  setSpeedLimit(): void {}

  /** A simulated belt has no stop of its own: it slows down to 0 as it would for a target of 0. */
  stop(): Promise<void> {
    return this.setTargetSpeed(0);
  }

  /**
   * One step of the belt. When it stands, distance and steps start again from 0, published
   * first as counters that fell back, as a treadmill's would: the statistics then count the
   * next walk from 0, however short this one was.
   */
  private step(): void {
    const { currentSpeed, maxSpeed } = this.state;
    const delta = (this.targetSpeed - currentSpeed) / 5;
    let speed = roundHalfUp(clamp(currentSpeed + delta, 0, maxSpeed), 2);
    if (delta < 0 && speed < 0.2) speed = 0;
    if (speed === 0) this.update('counterReset', { distance: 0, steps: 0 });
    const distance = (this.state.distance ?? 0) + ((speed * 1000) / 3600) * (VIRTUAL_STEP_MS / 1000);
    this.update('step', {
      connected: true,
      running: speed > 0,
      currentSpeed: speed,
      distance,
      steps: Math.floor(distance * 1.4),
    });
  }
}
