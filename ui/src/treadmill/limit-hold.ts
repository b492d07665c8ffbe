// The user's limit held on the belt, not only on what the app writes: a belt reported above the
// limit by more than the tolerance gets the limit written at once, and one still above it when
// its time is up is stopped. Its time is LIMIT_BASE_MS plus LIMIT_PER_KMH_MS for each km/h it ran
// above the limit when the limit was written, slowing down or not: a treadmill that comes down
// gradually gets the time to, a treadmill that comes down too slowly or not at all is stopped
// within a bound. That bound holds when another limit follows while the belt is still above:
// the new limit is written at once (the belt is stopped instead once the first bound is up), and
// its own bound (from then, for the speed then) can only bring the stop sooner, never later. Nor
// does a report move it: the hold ends only when the belt is seen standing, or has run within the
// limit (its tolerance included) in reports spanning WITHIN_SPAN_MS; one stale, low or jittering
// report changes nothing, and the limit is not written again for it. Time is passed in, so the
// rule is tested without a clock.
import { SPEED_TOLERANCE } from './driver';

/** A belt above the limit has at least this long after the limit was written to come down to it. */
export const LIMIT_BASE_MS = 3000;
/** And this much longer for each km/h it ran above the limit. */
export const LIMIT_PER_KMH_MS = 2000;
/** A belt held to the limit is let go once its reports within the limit span this long. */
export const WITHIN_SPAN_MS = 2000;

/**
 * What the belt as reported now asks for: nothing ("within"), the limit written now ("write"),
 * time to come down ("wait"), or a stop ("stop": its time is up).
 */
export type LimitStep = 'within' | 'write' | 'wait' | 'stop';

/** A belt that did not come down to the limit in its time, for the log line. */
export interface LimitBreach {
  /** The speed reported last (km/h). */
  speed: number;
  limit: number;
  /** The speed written for the limit. */
  sent: number;
  /** The time it had (ms). */
  allowedMs: number;
}

interface Watch {
  limit: number;
  /** When the limit whose bound is the deadline was written, and what. */
  writtenAt: number;
  sent: number;
  deadline: number;
  lastSpeed: number;
  /** When the reports within the limit began, while they have been within since. */
  withinSince?: number;
}

function allowedMs(speed: number, limit: number): number {
  return Math.round(LIMIT_BASE_MS + LIMIT_PER_KMH_MS * (speed - limit));
}

export class LimitHold {
  private watch: Watch | undefined;

  /** A belt is above the limit and the limit was written for it. */
  get holding(): boolean {
    return this.watch !== undefined;
  }

  /**
   * Looks at the belt as reported at `reportedAt` against the limit in force (0: none known). On
   * "write" the caller writes `sent` now: the belt's time runs from this moment, or from an
   * earlier limit's write when that bound ends sooner. The span within the limit goes by the
   * reports' times: one report looked at again and again spans nothing.
   */
  observe(speed: number, running: boolean, limit: number, sent: number, now: number, reportedAt = now): LimitStep {
    if (!running || limit <= 0) {
      this.watch = undefined;
      return 'within';
    }
    const watch = this.watch;
    if (!(speed > limit + SPEED_TOLERANCE)) {
      if (!watch) return 'within';
      watch.withinSince ??= reportedAt;
      if (reportedAt - watch.withinSince >= WITHIN_SPAN_MS) this.watch = undefined;
      return 'within';
    }
    if (!watch || watch.limit !== limit) {
      const deadline = now + allowedMs(speed, limit);
      const fresh = { limit, writtenAt: now, sent, deadline, lastSpeed: speed };
      this.watch = !watch || deadline < watch.deadline ? fresh : { ...watch, limit, lastSpeed: speed };
      this.watch.withinSince = undefined;
      // An earlier limit's time, kept, may be up already: the belt is stopped, not written to.
      return now >= this.watch.deadline ? 'stop' : 'write';
    }
    watch.lastSpeed = speed;
    watch.withinSince = undefined;
    return now >= watch.deadline ? 'stop' : 'wait';
  }

  /** The belt above the limit as last reported; undefined while none is held or it runs within the limit. */
  breach(): LimitBreach | undefined {
    const watch = this.watch;
    if (!watch || watch.withinSince !== undefined) return undefined;
    return {
      speed: watch.lastSpeed,
      limit: watch.limit,
      sent: watch.sent,
      allowedMs: watch.deadline - watch.writtenAt,
    };
  }

  clear(): void {
    this.watch = undefined;
  }
}
