// The walking session: one frame per stretch in which a device counter only rose (device
// counters can restart from 0 at any time), and the intervals in which the belt ran.
import * as v from 'valibot';

export interface TimeFrame {
  /** Milliseconds since the Unix epoch. */
  start: number;
  /** Absent while the interval is open; only the last frame can be open. */
  end?: number;
}

export interface StatsSession {
  /** Metres, one entry per stretch of the distance counter; the last is the stretch in progress. */
  distanceFrames: number[];
  stepFrames: number[];
  timeFrames: TimeFrame[];
}

export function newSession(now: number): StatsSession {
  return { distanceFrames: [0], stepFrames: [0], timeFrames: [{ start: now }] };
}

export function copySession(session: StatsSession): StatsSession {
  return {
    distanceFrames: [...session.distanceFrames],
    stepFrames: [...session.stepFrames],
    timeFrames: session.timeFrames.map((frame) => ({ ...frame })),
  };
}

/** Both sessions in one: the sums of the frames add up. */
export function joinSessions(first: StatsSession, second: StatsSession): StatsSession {
  return {
    distanceFrames: [...first.distanceFrames, ...second.distanceFrames],
    stepFrames: [...first.stepFrames, ...second.stepFrames],
    timeFrames: [...first.timeFrames, ...second.timeFrames].map((frame) => ({ ...frame })),
  };
}

export const sum = (values: readonly number[]) => values.reduce((total, value) => total + value, 0);

export const RECOVERY_FILE_NAME = 'stat_session.tmp';
/** Written completely first, then renamed over the recovery file, so a crash never leaves half a file. */
export const RECOVERY_NEW_FILE_NAME = `${RECOVERY_FILE_NAME}.new`;

// `1e999` parses as Infinity: a number that is not finite would make the totals infinite.
const finiteNumber = v.pipe(v.number(), v.finite());

// Unknown keys are dropped at every level; an `end` of null is refused, an absent one is open.
const RECOVERY_FILE_SCHEMA = v.object({
  distanceFrames: v.array(finiteNumber),
  stepFrames: v.array(finiteNumber),
  timeFrames: v.array(v.object({ start: finiteNumber, end: v.optional(finiteNumber) })),
});

/** The session a recovery file holds; throws an Error saying what is wrong with it. */
export function parseRecoveryFile(text: string): StatsSession {
  const parsed: unknown = JSON.parse(text);
  const checked = v.safeParse(RECOVERY_FILE_SCHEMA, parsed);
  if (!checked.success) {
    const issue = checked.issues[0];
    const path = v.getDotPath(issue);
    throw new Error(path ? `${path}: ${issue.message}` : issue.message);
  }
  const { distanceFrames, stepFrames, timeFrames } = checked.output;
  // Finite numbers can still add up past the largest one; such a session would make the
  // totals infinite, and an infinite total is saved as null and lost.
  const now = Date.now();
  if (!Number.isFinite(sum(distanceFrames))) throw new Error('distanceFrames: the frames add up to no finite number');
  if (!Number.isFinite(sum(stepFrames))) throw new Error('stepFrames: the frames add up to no finite number');
  if (!Number.isFinite(sum(timeFrames.map(({ start, end }) => (end ?? now) - start)))) {
    throw new Error('timeFrames: the frames add up to no finite time');
  }
  return {
    distanceFrames,
    stepFrames,
    timeFrames: timeFrames.map(({ start, end }) => (end === undefined ? { start } : { start, end })),
  };
}

/** The compact text of the recovery file, keys in their fixed order. */
export function recoveryFileText(session: StatsSession): string {
  return JSON.stringify({
    distanceFrames: session.distanceFrames,
    stepFrames: session.stepFrames,
    timeFrames: session.timeFrames.map(({ start, end }) => (end === undefined ? { start } : { start, end })),
  });
}
