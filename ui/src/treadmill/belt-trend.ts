// Whether the belt is being stopped at the treadmill, from the speeds the treadmill reports: the
// one rule every speed and start the app writes goes by. A belt that slows with no request of the
// app's to explain it (its own stop button, a console stop, a safety key: a spin-down that still
// shows the belt running) slows by itself, and gets nothing but a stop, whoever asks: on some
// treadmills a speed or a start would run it on under a person who just stopped it.
//
// A report slower than the one before and below the target in force by more than SLOWING_MARGIN
// (or below the last speed the treadmill took, or any sent lately, where that is lower: a treadmill
// that refused a higher target still brings its belt down to that one, and a report may show a
// lower speed sent a moment before a higher one) shows the belt slowing by itself. Not so
// a belt that ran below the target when the last start was asked (or still spun down from the
// app's own stop) and has not been seen running on since (at or above its target, faster, or no
// slower than a report a while before): it still comes down from before that start (the app's
// own stop, a stop at the treadmill the start follows, a halt a page before this one wrote), and
// shows no stop of it.
//
// The slowing holds until the belt is seen standing, a start is asked after it (which writes its
// start), or the belt runs steady or faster for real: a run of reports none slower than the one
// before, spanning STEADY_SPAN_MS. Reports of one speed that arrive together (late answers in a
// bunch, a repeat) are no steady belt; one stale or jittering report ends nothing. A slowing two
// such reports have shown, with no faster one between them and the last one below the target by
// more than the tolerance, shows the belt being stopped there: a START then writes its start.
// Stale or jittering reports, each between reports of the walk, show nothing a START could go by.
// Time is passed in.
import { SPEED_TOLERANCE } from './driver';

/** Speeds closer than this are the same (the treadmills report on a 0.01 km/h grid). */
const SAME_SPEED = 0.005;
/** A belt below what the app asked by no more than this jitters; further below, it slows by itself. */
const SLOWING_MARGIN = 0.15;
/** A belt runs steady for real once reports none slower than the one before span this long. */
export const STEADY_SPAN_MS = 500;
/**
 * A speed sent this recently may still be what a report shows, a later higher one sent or not: a
 * pad writes its frames up to 0.69 s late and answers up to 2.5 s late.
 */
const SENT_EXPLAINS_MS = 3000;

/** A speed the app sent, as `targetTaken` noted it. */
export interface SentSpeed {
  readonly speed: number;
  readonly at: number;
}

export class BeltTrend {
  private last: number | undefined;
  private lastAt = 0;
  private lastSlower = false;
  private slowing = false;
  /** The reports that showed the slowing by itself since it began. */
  private drops = 0;
  private shown = false;
  /** The run of reports none slower than the one before: how many, and when the first came. */
  private steadyReports = 0;
  private steadySince = 0;
  /**
   * A start was asked while the belt was seen moving below the target (or still spinning down from
   * the app's own stop), and the belt has not been seen running on since, nor standing.
   */
  private fromBeforeStart = false;
  /** The speed last reported when the last start was asked, until the next report; none: not to go by. */
  private speedAtStart: number | undefined;
  /**
   * The speeds sent and not refused, oldest first: those of the last SENT_EXPLAINS_MS since the
   * belt was last seen at the newest, and the one before them. The newest is the one the treadmill
   * took (a belt may still come down to it), the one before it where it refuses that.
   */
  private sent: SentSpeed[] = [];

  /** One speed the treadmill reported, in the order they came, at `at` (ms), with the target in force then. */
  note(speed: number, target: number, at: number): void {
    const previous = this.last;
    const previousAt = this.lastAt;
    this.last = speed;
    this.lastAt = at;
    this.lastSlower = previous !== undefined && speed < previous - SAME_SPEED;
    if (speed <= SAME_SPEED) {
      this.standing();
      return;
    }
    const older = this.sent.filter((sent) => sent.at < at - SENT_EXPLAINS_MS).length;
    this.sent = this.sent.slice(Math.max(0, older - 1));
    // A belt seen at the speed sent last has taken it: what was sent before explains nothing more.
    const newest = this.sent.at(-1);
    if (newest && speed >= newest.speed - SLOWING_MARGIN) this.sent = [newest];
    const lately = this.sent.filter((sent) => sent.at >= at - SENT_EXPLAINS_MS).map((sent) => sent.speed);
    const floor = Math.min(target, this.sent.at(-1)?.speed ?? target, ...lately);
    // A belt that ran at or above the target when the start was asked comes down to it for the
    // app, and below it by itself.
    if (this.speedAtStart !== undefined && this.speedAtStart >= target - SLOWING_MARGIN) this.fromBeforeStart = false;
    this.speedAtStart = undefined;
    // Running on: at or above the target (coming down to it too), faster, or no slower than a
    // report that came a while before (one of a bunch of late answers shows the belt as the
    // others do, whatever it does).
    const explained = speed >= floor - SLOWING_MARGIN;
    const faster = previous !== undefined && speed > previous + SAME_SPEED;
    const spaced = previous === undefined || at - previousAt >= STEADY_SPAN_MS;
    if (explained || faster || (!this.lastSlower && spaced)) this.fromBeforeStart = false;
    if (this.lastSlower) {
      this.steadyReports = 0;
      if (this.fromBeforeStart || explained) return;
      this.slowing = true;
      this.drops++;
      if (this.drops >= 2 && speed < floor - SPEED_TOLERANCE) this.shown = true;
      return;
    }
    // A belt that ran up since shows nothing of a stop by what came before: a stale or
    // jittering report, or a belt that came down from before a start.
    if (faster && !this.shown) this.drops = 0;
    if (this.steadyReports++ === 0) this.steadySince = at;
    if (this.steadyReports >= 2 && at - this.steadySince >= STEADY_SPAN_MS) this.endSlowing();
  }

  /** `speed` goes out to the treadmill: a belt comes down to it for the app, unless refused. */
  targetTaken(speed: number, at: number): SentSpeed {
    const sent = { speed, at };
    this.sent.push(sent);
    return sent;
  }

  /** The treadmill refused `sent`: the speed it took before still holds. */
  targetRefused(sent: SentSpeed): void {
    this.sent = this.sent.filter((other) => other !== sent);
  }

  /** The belt is being stopped at the treadmill: no speed and no start goes out. */
  slowingByItself(): boolean {
    return this.slowing;
  }

  /** The last report showed the belt slower than the one before. */
  slowedLast(): boolean {
    return this.lastSlower;
  }

  /** Reports have shown the belt being stopped at the treadmill: a START writes its start. */
  stopShown(): boolean {
    return this.shown;
  }

  /**
   * The belt has not been seen running on since the last start was asked: a belt still coming
   * down says nothing of that start, and its coming to a stand is no stop of it.
   */
  slowingFromBefore(): boolean {
    return this.fromBeforeStart;
  }

  /**
   * A start was asked: a slowing seen before it is over, and the belt's is the start's once seen
   * running on. `afterOwnStop`: the app's own stop may still spin the belt down, whatever its speed.
   */
  startAsked(afterOwnStop: boolean): void {
    this.endSlowing();
    // A belt last seen standing, or not seen at all, comes down from nothing.
    this.fromBeforeStart = this.last !== undefined && this.last > SAME_SPEED;
    this.speedAtStart = afterOwnStop ? undefined : this.last;
  }

  /** The belt was seen standing: whatever slowing was seen is over. */
  private standing(): void {
    this.endSlowing();
    this.fromBeforeStart = false;
  }

  /** Forgets the reports: the next ones start the trend afresh. */
  clear(): void {
    this.standing();
    this.last = undefined;
    this.lastSlower = false;
    this.steadyReports = 0;
    this.sent = [];
  }

  private endSlowing(): void {
    this.slowing = false;
    this.shown = false;
    this.drops = 0;
  }
}
