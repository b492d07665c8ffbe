// Whether the belt slows by itself, from the speeds the treadmill reports. A belt that slows with
// no lower target of the app's to explain it is being stopped at the treadmill (its own stop
// button, a console stop, a safety key: a spin-down that still shows the belt running) or slowed
// there: the app never answers such a belt with a speed or a start of its own, which on some
// treadmills would run it on. A belt that comes down towards a lower target the app asked for
// before it slowed slows for the app. Once seen, the slowing by itself holds until the belt is
// seen standing, runs steady or faster again, or a start is written: a target asked after it
// began (a START's lower speed) explains nothing of it.
import { SPEED_TOLERANCE } from './driver';

/** Speeds closer than this are the same (the treadmills report on a 0.01 km/h grid). */
const SAME_SPEED = 0.005;

/** A report of `speed` after one of `previous` is the belt coming down towards `target`. */
function comesDownTo(previous: number, speed: number, target: number): boolean {
  return speed < previous - SAME_SPEED && target < previous - SAME_SPEED && speed >= target - SPEED_TOLERANCE;
}

export class BeltTrend {
  private previous: number | undefined;
  private last: number | undefined;
  private runningOn = true;
  private slowingByItself = false;

  /**
   * One speed the treadmill reported, in the order they came, with the app's target in force
   * then (0 explains any slowing). A report slower than the one before that the target does not
   * explain (not below the speed before, or the belt down below it by more than the tolerance)
   * shows the belt slowing by itself.
   */
  note(speed: number, target: number): void {
    const previous = this.last;
    this.previous = previous;
    this.last = speed;
    const slower = previous !== undefined && speed < previous - SAME_SPEED;
    this.runningOn = !slower || Math.abs(speed - target) <= SAME_SPEED;
    if (!slower) {
      this.slowingByItself = false;
      return;
    }
    if (!comesDownTo(previous!, speed, target)) this.slowingByItself = true;
  }

  /** The belt was seen slowing by itself, and not standing, steady, faster or started since. */
  slowingUnasked(): boolean {
    return this.slowingByItself;
  }

  /** The last report showed the belt steady, faster than the one before, or at the target. */
  runsOn(): boolean {
    return this.runningOn;
  }

  /** The last report showed the belt slower than the one before and coming down to `target`. */
  cameDownTowards(target: number): boolean {
    const { previous, last } = this;
    return previous !== undefined && last !== undefined && comesDownTo(previous, last, target);
  }

  /** The belt was seen standing, or a start was written: the slowing seen is over. */
  settled(): void {
    this.slowingByItself = false;
  }

  /** Forgets the reports: the next two start the trend afresh. */
  clear(): void {
    this.previous = undefined;
    this.last = undefined;
    this.runningOn = true;
    this.slowingByItself = false;
  }
}
