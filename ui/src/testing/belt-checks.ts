// The rules of the belt's control, checked over one timeline (see belt-timeline.ts). A stop is
// any change of the service's target to 0 (the app's stop, a stop at the treadmill, a lost
// link, a reset, a switch); a start request is a request that took the target from 0 to above
// 0. "Written" means the page called the device command and the native side took it.
import type { SupportedSpeedRange } from '../bridge/models';
import type { DriverId } from '../treadmill/driver';
import { type BeltSnapshot, DEVICES, type Device, type Entry, type Timeline, type WriteKind } from './belt-timeline';

/** A stop, and a lowered target, reach the treadmill within this long. */
export const WRITTEN_WITHIN_MS = 300;
/** Speeds on the 0.01 km/h grid are equal within this. */
const SAME_SPEED = 0.005;

export interface Fault {
  /** The entry the fault is about; the timeline's length: its end. */
  index: number;
  text: string;
}

export interface BeltEnd {
  belts: Record<Device, BeltSnapshot>;
  ranges: Record<Device, SupportedSpeedRange>;
}

function deviceOf(driver: DriverId | null): Device | null {
  return driver === 'FTMS' || driver === 'WALKINGPAD' ? driver : null;
}

function isWrite(entry: Entry, device: Device, kind: WriteKind): entry is Extract<Entry, { what: 'write' }> {
  return entry.what === 'write' && entry.device === device && entry.kind === kind;
}

function isStartRequest(entry: Entry): entry is Extract<Entry, { what: 'request' }> {
  return entry.what === 'request' && entry.before === 0 && entry.after > 0;
}

/** Every fault of the rules in `timeline`, which ended as `end` says. */
export function beltFaults(timeline: Timeline, end: BeltEnd): Fault[] {
  const entries = timeline.entries;
  const faults: Fault[] = [];
  const time = (index: number) => timeline.time(entries[index].at);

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

  // (a) A start only for a start request after the last stop, and one for each.
  const startsOf = new Map<number, number>();
  entries.forEach((entry, index) => {
    if (entry.what !== 'write' || entry.kind !== 'start') return;
    const request = lastBefore(index, isStartRequest);
    const stop = lastStopBefore(index);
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
  });

  entries.forEach((entry, index) => {
    if (entry.what !== 'request') return;
    const device = deviceOf(entry.driver);
    if (!device || !entry.belts[device].connected) return;
    const belt = entry.belts[device];
    const lastStop = lastStopBefore(index);

    // (b) A stop request is written at once while the belt may move.
    if (entry.stop) {
      const startSince = entries.some((e, i) => i > lastStop && i < index && isWrite(e, device, 'start'));
      if (!belt.moving && !belt.startWaiting && !startSince) return;
      // A stop the link's end kept from the treadmill counts as written: without a link nothing
      // more can be.
      const refusedStop = (e: Entry) => e.what === 'refused' && e.device === device && e.kind === 'stop';
      if (soonAfter(index, (e) => isWrite(e, device, 'stop') || refusedStop(e))) return;
      const why = belt.moving
        ? 'the belt ran or counted down'
        : belt.startWaiting
          ? 'a start was on its way'
          : 'a start was written since the last stop';
      faults.push({ index, text: `(b) no stop written within ${WRITTEN_WITHIN_MS} ms (${why})` });
      return;
    }

    // (c) A lowered target is written at once while the belt runs or is starting (a start or a
    // speed went out for the start request: a WalkingPad may still be getting its mode first);
    // a newer target within the time limit takes its place.
    if (!(entry.before > 0 && entry.after > 0 && entry.after < entry.before - SAME_SPEED)) return;
    const startRequest = lastBefore(index, isStartRequest);
    const starting = entries.some(
      (e, i) => i > startRequest && i < index && (isWrite(e, device, 'start') || isWrite(e, device, 'speed')),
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

  // (d) No speed above the limit in force or the device's range.
  let limit = 0;
  entries.forEach((entry, index) => {
    if (entry.what === 'limit') limit = entry.value;
    if (entry.what !== 'write' || entry.kind !== 'speed' || !(entry.value! > 0)) return;
    const max = end.ranges[entry.device].max_speed;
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
      (report) => report.device === device && report.index > stop && report.index <= index && report.speed > 0,
    );
    if (!reportedMoving) {
      faults.push({ index, text: `(f) the game walks at ${entry.speed} after the stop at ${time(stop)}` });
    }
  });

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
  return faults;
}

/** The faults, then the timeline with each fault below its entry. */
export function faultReport(timeline: Timeline, faults: Fault[]): string {
  const notes = new Map<number, string[]>();
  for (const fault of faults) notes.set(fault.index, [...(notes.get(fault.index) ?? []), fault.text]);
  return `${faults.map((fault) => fault.text).join('\n')}\n\nTimeline:\n${timeline.format(notes)}`;
}
