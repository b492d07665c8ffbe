// The rules of the belt's control, checked over one timeline (see belt-timeline.ts). A stop is
// any change of the service's target to 0 (the app's stop, a stop at the treadmill, a lost
// link, a reset, a switch); a start request is a request that took the target from 0 to above
// 0, or a requestStart that left it above 0. "Written" means the command reached the treadmill:
// an FTMS op once its native queue and Request Control let it out, a WalkingPad frame once the
// native writer's queue took it (a stop goes first there, the pad's pace is its own).
import type { SupportedSpeedRange } from '../bridge/models';
import type { DriverId } from '../treadmill/driver';
import {
  type BeltSnapshot,
  DEVICES,
  type Device,
  type Entry,
  type Report,
  type Timeline,
  type WriteKind,
} from './belt-timeline';

/** A stop, a lowered target and the game's zero pair after a stop come within this long. */
export const WRITTEN_WITHIN_MS = 300;
/** Speeds on the 0.01 km/h grid are equal within this. */
const SAME_SPEED = 0.005;
/** A belt reported this far above the limit in force is above it (km/h). */
const LIMIT_TOLERANCE = 0.4;
/** A belt reported above the limit gets a speed at or below it, or a stop, within this long. */
const LIMIT_WRITTEN_WITHIN_MS = 500;
/** A belt that stays above the limit this long, not slowing down, has had a stop. */
const LIMIT_STOPPED_WITHIN_MS = 3500;

export interface Fault {
  /** The entry the fault is about; the timeline's length: its end. */
  index: number;
  text: string;
}

export interface BeltEnd {
  belts: Record<Device, BeltSnapshot>;
  ranges: Record<Device, SupportedSpeedRange>;
}

type Write = Extract<Entry, { what: 'write' }>;

function deviceOf(driver: DriverId | null): Device | null {
  return driver === 'FTMS' || driver === 'WALKINGPAD' ? driver : null;
}

function isWrite(entry: Entry, device: Device, kind: WriteKind): entry is Write {
  return entry.what === 'write' && entry.device === device && entry.kind === kind;
}

function isStartRequest(entry: Entry): entry is Extract<Entry, { what: 'request' }> {
  return entry.what === 'request' && entry.after > 0 && (entry.before === 0 || entry.start === true);
}

/** Where the page called a written command: the entries before it are what it answered. */
function calledAt(entry: Write, index: number): number {
  return entry.called?.index ?? index;
}

/** The service's limit, target and active driver as they were before each entry (and at the end). */
function serviceBefore(entries: Entry[]) {
  const limit: number[] = [];
  const target: number[] = [];
  const driver: Array<DriverId | null> = [];
  let now = { limit: 0, target: 0, driver: null as DriverId | null };
  entries.forEach((entry) => {
    limit.push(now.limit);
    target.push(now.target);
    driver.push(now.driver);
    if (entry.what === 'limit') now = { ...now, limit: entry.value };
    else if (entry.what === 'target') now = { ...now, target: entry.value };
    else if (entry.what === 'driver') now = { ...now, driver: entry.id };
  });
  limit.push(now.limit);
  target.push(now.target);
  driver.push(now.driver);
  return { limit, target, driver };
}

/** Every fault of the rules in `timeline`, which ended as `end` says. */
export function beltFaults(timeline: Timeline, end: BeltEnd): Fault[] {
  const entries = timeline.entries;
  const faults: Fault[] = [];
  const time = (index: number) => timeline.time(entries[index].at);
  const service = serviceBefore(entries);

  const stops = new Set<number>();
  let target = 0;
  entries.forEach((entry, index) => {
    if (entry.what !== 'target') return;
    if (target > 0 && entry.value === 0) stops.add(index);
    target = entry.value;
  });
  const lastBefore = (index: number, holds: (entry: Entry, at: number) => boolean) => {
    for (let i = index - 1; i >= 0; i--) if (holds(entries[i], i)) return i;
    return -1;
  };
  const lastStopBefore = (index: number) => lastBefore(index, (_, at) => stops.has(at));
  /** Whether an entry after `index` and within the time limit of it satisfies `holds`. */
  const soonAfter = (index: number, holds: (entry: Entry) => boolean) =>
    entries.some((entry, i) => i > index && entry.at - entries[index].at <= WRITTEN_WITHIN_MS && holds(entry));

  // (a) A start only for a start request made after the last stop before the page called it, and
  // one for each; and none reaches the treadmill after a stop made since it was called: the
  // stop drops a start still waiting in front of it (one further along was written before).
  const startsOf = new Map<number, number>();
  entries.forEach((entry, index) => {
    if (entry.what !== 'write' || entry.kind !== 'start') return;
    const called = calledAt(entry, index);
    const request = lastBefore(called, isStartRequest);
    const stop = lastStopBefore(called);
    const asked = entries[request];
    if (request < 0 || stop > request || (asked.what === 'request' && deviceOf(asked.driver) !== entry.device)) {
      faults.push({
        index,
        text: `(a) a start with no start request since the last stop${stop >= 0 ? ` (at ${time(stop)})` : ''}`,
      });
      return;
    }
    const count = (startsOf.get(request) ?? 0) + 1;
    startsOf.set(request, count);
    if (count > 1) faults.push({ index, text: `(a) start number ${count} for the start request at ${time(request)}` });
    const stopMeanwhile = lastStopBefore(index);
    if (stopMeanwhile >= called) {
      faults.push({
        index,
        text: `(a) a start called before the stop at ${time(stopMeanwhile)} reached the treadmill after it`,
      });
    }
  });

  entries.forEach((entry, index) => {
    if (entry.what !== 'request') return;
    const device = deviceOf(entry.driver);
    if (!device || !entry.belts[device].connected) return;
    const belt = entry.belts[device];
    const lastStop = lastStopBefore(index);

    // (b) A stop request reaches the treadmill at once while the belt may move, also when
    // speeds were queued in front of it and the treadmill answers late: it goes next, and
    // nothing the page called before it is written ahead of it.
    if (entry.stop) {
      const startSince = entries.some((e, i) => i > lastStop && i < index && isWrite(e, device, 'start'));
      if (!belt.moving && !belt.startWaiting && !startSince) return;
      // A stop the link's end kept from the treadmill counts as written: without a link nothing
      // more can be.
      const refusedStop = (e: Entry) => e.what === 'refused' && e.device === device && e.kind === 'stop';
      const stopped = entries.findIndex(
        (e, i) => i > index && e.at - entry.at <= WRITTEN_WITHIN_MS && (isWrite(e, device, 'stop') || refusedStop(e)),
      );
      if (stopped >= 0) {
        const ahead = entries.find(
          (e, i) =>
            i > index && i < stopped && e.what === 'write' && e.device === device && (e.called?.index ?? i) <= index,
        );
        if (ahead?.what === 'write') {
          faults.push({
            index,
            text: `(b) ${ahead.text}, called before this stop request, was written ahead of its stop`,
          });
        }
        return;
      }
      const why = belt.moving
        ? 'the belt ran or counted down'
        : belt.startWaiting
          ? 'a start was on its way'
          : 'a start was written since the last stop';
      faults.push({ index, text: `(b) no stop written within ${WRITTEN_WITHIN_MS} ms (${why})` });
      return;
    }

    // (c) A lowered target is written at once while the belt runs or is starting (a start or a
    // speed went out for the start request: a WalkingPad may still be getting its mode first;
    // after a requestStart over a target above 0 a speed may be the earlier start's, so only
    // its start counts); a newer target within the time limit takes its place.
    if (!(entry.before > 0 && entry.after > 0 && entry.after < entry.before - SAME_SPEED)) return;
    const startRequest = lastBefore(index, isStartRequest);
    const asked = entries[startRequest];
    const fresh = asked?.what === 'request' && asked.before === 0;
    const starting = entries.some(
      (e, i) =>
        i > startRequest && i < index && (isWrite(e, device, 'start') || (fresh && isWrite(e, device, 'speed'))),
    );
    if (!belt.moving && !belt.startWaiting && !starting) return;
    const written = soonAfter(
      index,
      (e) =>
        (isWrite(e, device, 'speed') && Math.abs((e.value ?? 0) - entry.after) <= SAME_SPEED) ||
        (e.what === 'target' && Math.abs(e.value - entry.after) > SAME_SPEED),
    );
    if (!written) {
      faults.push({ index, text: `(c) the lowered target ${entry.after} not written within ${WRITTEN_WITHIN_MS} ms` });
    }
  });

  // (d) No speed above the limit in force when the page called it, nor above the device's range.
  entries.forEach((entry, index) => {
    if (entry.what !== 'write' || entry.kind !== 'speed' || !(entry.value! > 0)) return;
    const max = end.ranges[entry.device].max_speed;
    const limit = service.limit[calledAt(entry, index)];
    if (entry.value! > max + SAME_SPEED) faults.push({ index, text: `(d) above the device maximum ${max}` });
    else if (limit > 0 && entry.value! > limit + SAME_SPEED)
      faults.push({ index, text: `(d) above the limit in force, ${limit}` });
  });

  // (f) After a stop, until the next start request, the game walks only on a belt its treadmill
  // has reported moving since the stop: never on a state from before it.
  entries.forEach((entry, index) => {
    if (entry.what !== 'game' || entry.speed <= 0) return;
    const device = deviceOf(entry.driver);
    const stop = lastStopBefore(index);
    if (!device || stop < 0 || lastBefore(index, isStartRequest) > stop) return;
    const reportedMoving = timeline.reports.some(
      (report) => report.device === device && report.index > stop && report.index <= index && (report.speed ?? 0) > 0,
    );
    if (!reportedMoving) {
      faults.push({ index, text: `(f) the game walks at ${entry.speed} after the stop at ${time(stop)}` });
    }
  });

  // (g) After a stop, a game that walked on a treadmill gets the zero pair at once, unless the
  // treadmill reports moving first: it must not walk on while a silent or lost treadmill tells
  // nothing more, which (f) alone cannot see, as it looks only at the pairs sent. The virtual
  // treadmill's slowing belt is its own report, as in (f).
  for (const stop of stops) {
    const last = entries[lastBefore(stop, (e) => e.what === 'game')];
    if (last?.what !== 'game' || last.speed <= 0) continue;
    const device = deviceOf(last.driver);
    const at = entries[stop].at;
    if (!device || soonAfter(stop, (e) => e.what === 'game' && e.speed === 0)) continue;
    const reportedMoving = timeline.reports.some(
      (report) =>
        report.device === device &&
        report.index > stop &&
        report.at - at <= WRITTEN_WITHIN_MS &&
        (report.speed ?? 0) > 0,
    );
    if (!reportedMoving) {
      faults.push({
        index: stop,
        text: `(g) the game walks on at ${last.speed}: no zero pair within ${WRITTEN_WITHIN_MS} ms of this stop`,
      });
    }
  }

  // (h) The limit holds on the belt, not only on what the app writes. A belt reported above the
  // limit in force (by more than 0.4 km/h) while its driver is active gets a speed at or below
  // the limit, or a stop, written within 500 ms of the first such report, unless the target is 0
  // already or the link ends (and the belt with it); one written since the report before it
  // counts (a WalkingPad frame may still be on its way), but not a speed the treadmill had
  // rejected by then. That write covers the reports that follow while the belt stays above the
  // limit; a belt still above it 3.5 s after the first such report, or after it last slowed
  // down, and not slowing meanwhile, has had a stop by then.
  for (const device of DEVICES) {
    const reports = timeline.reports.filter((report) => report.device === device);
    const above = (report: Report) =>
      report.speed !== null &&
      service.driver[report.index] === device &&
      service.limit[report.index] > 0 &&
      report.speed > service.limit[report.index] + LIMIT_TOLERANCE;
    const slower = (n: number) => n > 0 && reports[n].speed! < reports[n - 1].speed! - SAME_SPEED;
    /** The entries from which a write answers the run of reports above the limit under way. */
    let from = -1;
    reports.forEach((report, n) => {
      if (!above(report)) {
        from = -1;
        return;
      }
      const limit = service.limit[report.index];
      const at = timeline.time(report.at);
      const where = `the ${device} belt reported at ${report.speed} at ${at}, above the limit ${limit}`;
      if (from < 0) {
        from = n > 0 ? reports[n - 1].index : report.index;
        // The speeds at or below the limit, and the stops, that answer the report.
        const answers = entries.flatMap((e, i) =>
          i >= from &&
          e.at - report.at <= LIMIT_WRITTEN_WITHIN_MS &&
          e.what === 'write' &&
          e.device === device &&
          (e.kind === 'stop' || (e.kind === 'speed' && e.value! <= limit + SAME_SPEED))
            ? [{ write: e, beforeReport: i < report.index }]
            : [],
        );
        const held = answers.some(({ write, beforeReport }) => !(write.rejected && beforeReport));
        const linkEnds = reports.some(
          (next, m) => m > n && next.speed === null && next.at - report.at <= LIMIT_WRITTEN_WITHIN_MS,
        );
        if (service.target[report.index] > 0 && !held && !linkEnds) {
          const what =
            answers.length > 0
              ? 'the treadmill had rejected the speed at or below it, and no stop was'
              : 'no speed at or below it, nor a stop,';
          faults.push({
            index: report.index,
            text: `(h) ${where}: ${what} written within ${LIMIT_WRITTEN_WITHIN_MS} ms`,
          });
        }
      } else if (!slower(n)) {
        return;
      }
      const endsOrSlows = reports.some(
        (next, m) => m > n && next.at - report.at <= LIMIT_STOPPED_WITHIN_MS && (!above(next) || slower(m)),
      );
      const stopped = entries.some(
        (e, i) => i >= from && e.at - report.at <= LIMIT_STOPPED_WITHIN_MS && isWrite(e, device, 'stop'),
      );
      if (!endsOrSlows && !stopped) {
        faults.push({
          index: report.index,
          text: `(h) ${where}: still above it ${LIMIT_STOPPED_WITHIN_MS / 1000} s later, not slowing, and no stop`,
        });
      }
    });
  }

  // (e) After the last stop the game's last pair is the zero pair and the belts stand.
  const games = entries.filter((entry) => entry.what === 'game');
  const lastGame = games[games.length - 1];
  if (lastGame?.what === 'game' && lastGame.speed !== 0) {
    faults.push({ index: entries.length, text: `(e) the game's last speed is ${lastGame.speed}, not 0` });
  }
  for (const device of DEVICES) {
    const belt = end.belts[device];
    if (belt.moving || belt.startWaiting) {
      faults.push({
        index: entries.length,
        text: `(e) the ${device} belt ${belt.moving ? 'moves' : 'has a start on its way'}`,
      });
    }
  }
  return faults.sort((a, b) => a.index - b.index);
}

/** The faults, then the timeline with each fault below its entry. */
export function faultReport(timeline: Timeline, faults: Fault[]): string {
  const notes = new Map<number, string[]>();
  for (const fault of faults) notes.set(fault.index, [...(notes.get(fault.index) ?? []), fault.text]);
  return `${faults.map((fault) => fault.text).join('\n')}\n\nTimeline:\n${timeline.format(notes)}`;
}
