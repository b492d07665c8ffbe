// Whether the belt slows by itself, from the speeds the treadmill reports. A belt that slows with
// no lower target of the app's to explain it is being stopped at the treadmill (its own stop
// button, a console stop, a safety key: a spin-down that still shows the belt running) or slowed
// there: the app never answers such a belt with a speed or a start of its own, which on some
// treadmills would run it on. A belt that comes down towards a lower target the app asked for
// slows for the app.
import { SPEED_TOLERANCE } from './driver';

/** Speeds closer than this are the same (the treadmills report on a 0.01 km/h grid). */
const SAME_SPEED = 0.005;

export class BeltTrend {
  private previous: number | undefined;
  private last: number | undefined;

  /** One speed the treadmill reported, in the order they came. */
  note(speed: number): void {
    this.previous = this.last;
    this.last = speed;
  }

  /** Forgets the reports: the next two start the trend afresh. */
  clear(): void {
    this.previous = undefined;
    this.last = undefined;
  }

  /**
   * The last report showed the belt slower than the one before, and `target` (the app's target
   * in force; 0 explains any slowing) does not explain it: it is not below the speed before, or
   * the belt has come down below it by more than the tolerance.
   */
  slowingUnasked(target: number): boolean {
    const { previous, last } = this;
    if (previous === undefined || last === undefined || !(last < previous - SAME_SPEED)) return false;
    const comingDownToTarget = target < previous - SAME_SPEED && last >= target - SPEED_TOLERANCE;
    return !comingDownToTarget;
  }
}
