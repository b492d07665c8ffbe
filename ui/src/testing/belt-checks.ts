// The rules of the belt's control, checked over one timeline (see belt-timeline.ts). A stop is
// any change of the service's target to 0 (the app's stop, a close request, a stop at the
// treadmill, a lost link, a reset, a switch, the page lost); a start request is a request that took the target from 0 to above
// 0, or a requestStart that left it above 0. "Written" means the command reached the treadmill:
// an FTMS op once its native queue and Request Control let it out, a WalkingPad frame once the
// native writer's queue took it (a stop goes first there, the pad's pace is its own); a start
// "reached the belt" when the FTMS op was written or the pad received its frame. A report was
// "asked" when the WalkingPad's status request that it answers went out, an FTMS report when it
// arrived.
import type { SupportedSpeedRange } from '../bridge/models';
import type { DriverId } from '../treadmill/driver';
import {
  type BeltSnapshot,
  DEVICES,
  type Device,
  type Entry,
  type Report,
  type Timeline,
  type Trouble,
  type WriteKind,
} from './belt-timeline';

/** A stop, a lowered target and the game's zero pair after a stop come within this long. */
export const WRITTEN_WITHIN_MS = 300;
/** Speeds on the 0.01 km/h grid are equal within this. */
const SAME_SPEED = 0.005;
/** A belt reported this far above the limit in force is above it (km/h). */
const LIMIT_TOLERANCE = 0.4;
/** A belt this far below its target and slower than before slows by itself (km/h). */
const SLOWING_MARGIN = 0.15;
/** A belt reported above the limit gets a speed at or below it, or a stop, within this long. */
const LIMIT_WRITTEN_WITHIN_MS = 500;
/** The app's driver looks at the belt this often. */
const TICK_MS = 100;
/** A belt above the limit for no longer than this (a limit raised at once, say) may see no write. */
const LIMIT_LOOK_ENDS_MS = 200;
/**
 * A belt above the limit has this long, and LIMIT_PER_KMH_MS for each km/h it was above it when
 * first seen, to come down to it; and this allowance on top, for the write and the ticks.
 */
const LIMIT_BASE_MS = 3000;
const LIMIT_PER_KMH_MS = 2000;
const LIMIT_ALLOWANCE_MS = 500;
/** The longest a treadmill takes between two reports: its count may begin one report earlier. */
const LONGEST_REPORT_INTERVAL_MS = 3300;
/** A start that did not show is given up this long after it was written; not much earlier. */
const START_GIVEN_UP_MS = 10_000;
const START_GIVEN_UP_EARLY_MS = 500;
/** A report that arrived this long before a stop was seen by the app. */
const SEEN_WITHIN_MS = 200;
/** The troubles that last until their end comes. */
const LASTING_TROUBLES: ReadonlyArray<readonly [Trouble, Trouble]> = [
  ['out of reach', 'in reach'],
  ['silent', 'speaks again'],
  ['holds answers', 'answers again'],
];
/** The WalkingPad's native writer lets a frame out this often. */
const PAD_WRITER_PACE_MS = 690;
/** The latest a WalkingPad answers a status request. */
const PAD_LATEST_ANSWER_MS = 2500;
/** A start frame reaches the pad at most this long after its turn. */
const START_FRAME_LATE_MS = 100;
/** A START after a stop at the treadmill gets its start written within this long, unless stopped first. */
const START_WRITTEN_WITHIN_MS = 1500;
/** The FTMS treadmill answers a start within this long of its write. */
const START_ANSWERED_WITHIN_MS = 100;
/** Reports none slower than the one before, spanning this long, show a belt running steady. */
const STEADY_SPAN_MS = 500;
/** A speed sent this recently may still be what a report shows. */
const SENT_EXPLAINS_MS = 3000;
/** A belt held to the limit is let go once its reports within the limit span this long. */
const WITHIN_SPAN_MS = 2000;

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

function pageLost(entry: Entry): boolean {
  return entry.what === 'way out' && entry.pageLost === true;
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
    // The lost page's service is gone: the next page starts with target 0 and no driver.
    else if (pageLost(entry)) now = { ...now, target: 0, driver: null };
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

  /** The changes of the service's target to 0 (a lost page's too), and from 0 to above 0. */
  const stops = new Set<number>();
  const starts = new Set<number>();
  let target = 0;
  entries.forEach((entry, index) => {
    if (pageLost(entry) && target > 0) stops.add(index);
    if (pageLost(entry)) target = 0;
    if (entry.what !== 'target') return;
    if (target > 0 && entry.value === 0) stops.add(index);
    if (target === 0 && entry.value > 0) starts.add(index);
    target = entry.value;
  });
  const lastBefore = (index: number, holds: (entry: Entry, at: number) => boolean) => {
    for (let i = index - 1; i >= 0; i--) if (holds(entries[i], i)) return i;
    return -1;
  };
  const lastStopBefore = (index: number) => lastBefore(index, (_, at) => stops.has(at));
  /** The driver whose belt a stop stopped: a switch sets the target to 0 right after the new driver came. */
  const stoppedDriver = (stop: number) => {
    let i = stop;
    while (i > 0 && entries[i - 1].what === 'driver') i--;
    return service.driver[i];
  };
  /** Whether an entry after `index` and within the time limit of it satisfies `holds`. */
  const soonAfter = (index: number, holds: (entry: Entry) => boolean) =>
    entries.some((entry, i) => i > index && entry.at - entries[index].at <= WRITTEN_WITHIN_MS && holds(entry));

  /**
   * The speed the app's requests bring the belt down to when `report` came: the target in force,
   * or the last speed written to it where that is lower (a treadmill may not have taken a higher
   * one yet, or refused it).
   */
  const explainedAt = (report: Report): number => {
    const { device, index } = report;
    // The page's call counts: the app takes a speed as it sends it. A lower one sent lately may
    // still be what a report shows, a higher one sent after it or not (a pad writes its frames up
    // to 0.69 s late and answers up to 2.5 s late).
    // A page lost since took what it knew with it: the new page knows none of its writes; nor does
    // a driver activated again, or one whose link ended since.
    const page = lastBefore(
      index,
      (e) =>
        pageLost(e) ||
        (e.what === 'activation' && e.active && deviceOf(e.id) === device) ||
        (e.what === 'treadmill' && e.device === device && e.trouble === 'link ended'),
    );
    // Called before a report came: after fewer entries, or after as many and no later.
    const calledBefore = (s: { called: number; at: number }, r: Report) =>
      s.called < r.index || (s.called === r.index && s.at <= r.at);
    const sent: Array<{ called: number; at: number; value: number }> = [];
    entries.forEach((e, i) => {
      if (!isWrite(e, device, 'speed') || e.rejected || e.value === undefined) return;
      const called = { called: calledAt(e, i), at: e.called?.at ?? e.at, value: e.value };
      if (called.called > page && calledBefore(called, report)) sent.push(called);
    });
    sent.sort((a, b) => a.called - b.called || a.at - b.at);
    const latest = sent.at(-1);
    // A report that showed the belt at the speed sent last before it: the belt took that one, and
    // what was sent before explains nothing more.
    let takenAt = -1;
    for (const earlier of timeline.reports) {
      if (earlier === report) break;
      if (earlier.device !== device || earlier.speed === null) continue;
      const newest = sent.filter((s) => calledBefore(s, earlier)).at(-1);
      if (newest && earlier.speed >= newest.value - SLOWING_MARGIN) takenAt = newest.called;
    }
    const lately = sent.filter((s) => s.called >= takenAt && report.at - s.at <= SENT_EXPLAINS_MS);
    const target = service.target[index];
    return Math.min(target, latest?.value ?? target, ...lately.map((s) => s.value));
  };
  /**
   * Whether the reports show the belt of `device` slowing by itself at entry `index`, as the app
   * may read them: since the app last wrote it a start, a report slower than the one before and
   * below the target then (a stale or late one, or a belt coming down to a target asked just
   * before, looks the same), not followed yet by two reports none slower spanning 0.5 s. `until`:
   * the later report that ends it so, if one comes.
   */
  const slowingSeenAt = (device: Device, index: number): { until?: number } | undefined => {
    const started = lastBefore(index, (e) => isWrite(e, device, 'start'));
    const reports = timeline.reports.filter((report) => report.device === device);
    let dropAt = -1;
    reports.forEach((report, n) => {
      const before = reports[n - 1];
      if (report.index <= started || report.index > index || report.speed === null || before?.speed == null) return;
      if (report.speed < before.speed - SAME_SPEED && report.speed < explainedAt(report) - SLOWING_MARGIN) dropAt = n;
    });
    if (dropAt < 0) return undefined;
    let run: Report[] = [];
    for (const report of reports.slice(dropAt + 1)) {
      const before = run.at(-1) ?? reports[dropAt];
      if (report.speed === null || !report.moving) return report.index <= index ? undefined : {};
      if (report.speed < (before.speed ?? 0) - SAME_SPEED) {
        if (report.index > index) return {};
        run = [];
        continue;
      }
      run.push(report);
      if (run.length >= 2 && run.at(-1)!.at - run[0].at >= STEADY_SPAN_MS)
        return report.index <= index ? undefined : { until: report.at };
    }
    return {};
  };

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
    // nothing the page called before it is written ahead of it. A belt with a stop written since
    // its last start is stopping already: it spins down, or the stop still waits for the pad
    // ahead of anything but another stop (an FTMS start called since is not written yet).
    if (entry.stop) {
      const startSince = entries.some((e, i) => i > lastStop && i < index && isWrite(e, device, 'start'));
      if (!belt.moving && !belt.startWaiting && !startSince) return;
      const lastStart = lastBefore(index, (e) => isWrite(e, device, 'start'));
      const stopping = lastBefore(index, (e) => isWrite(e, device, 'stop')) > lastStart;
      if (stopping && (device === 'WALKINGPAD' || !belt.startWaiting)) return;
      // A stop the link's end kept from the treadmill counts as written: without a link nothing
      // more can be.
      const refusedStop = (e: Entry) =>
        e.what === 'refused' && e.device === device && e.kind === 'stop' && e.stopsOnly !== true;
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

    // (c) A lowered target is written at once while the belt runs or is starting, unless it was
    // stopped or slowed at the treadmill since the last start request (the page
    // called a start or a speed for the start request, whether or not it has reached the
    // treadmill yet: a WalkingPad may still be getting its mode first; after a requestStart over
    // a target above 0 a speed may be the earlier start's, so only its start counts): the page
    // calls it within the time limit.
    if (!(entry.before > 0 && entry.after > 0 && entry.after < entry.before - SAME_SPEED)) return;
    const startRequest = lastBefore(index, isStartRequest);
    const asked = entries[startRequest];
    const fresh = asked?.what === 'request' && asked.before === 0;
    const starting = entries.some(
      (e, i) =>
        (isWrite(e, device, 'start') || (fresh && isWrite(e, device, 'speed'))) &&
        calledAt(e, i) > startRequest &&
        calledAt(e, i) <= index,
    );
    if (!belt.moving && !belt.startWaiting && !starting) return;
    // A belt the reports show slowing by itself gets no speed: the target goes out once it runs
    // steady again, and not at all while it goes on slowing or stands.
    // So does one whose turn at the control point comes after a report that shows the slowing.
    const shownSoon = timeline.reports.find(
      (report) =>
        report.device === device &&
        report.index > index &&
        report.at - entry.at <= WRITTEN_WITHIN_MS &&
        slowingSeenAt(device, report.index) !== undefined,
    );
    const slowing = slowingSeenAt(device, shownSoon?.index ?? index);
    if (slowing && slowing.until === undefined) return;
    const from = slowing?.until ?? entry.at;
    // The page's call counts: an FTMS control point writes it in its turn, after the procedures
    // asked before it (a stop, a start and a speed, each answered late, say). For the same reason
    // a newer target, or a stop, within twice the time limit takes its place.
    const written = entries.some(
      (e, i) =>
        i > index &&
        ((isWrite(e, device, 'speed') &&
          Math.abs((e.value ?? 0) - entry.after) <= SAME_SPEED &&
          (e.called?.at ?? e.at) - from <= WRITTEN_WITHIN_MS) ||
          (e.what === 'target' &&
            Math.abs(e.value - entry.after) > SAME_SPEED &&
            e.at - from <= 2 * WRITTEN_WITHIN_MS)),
    );
    // A way out within the time limit lets only stops through, and a lost page writes nothing more.
    const wayOut = entries.some((e, i) => i > index && e.what === 'way out' && e.at - from <= WRITTEN_WITHIN_MS);
    if (!written && !wayOut) {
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

  /** Where a start reached a device's belt: an FTMS start op written, a start frame the pad received. */
  const startReached = (entry: Entry, device: Device) =>
    (isWrite(entry, device, 'start') && !entry.rejected) ||
    (entry.what === 'frame' && entry.device === device && entry.kind === 'start' && entry.fate === 'written');

  /** Where the app's latest start reached the belt of `device`: its FTMS op written, its frame at the pad. */
  const reachedBelt = (e: Entry, device: Device) =>
    device === 'FTMS'
      ? isWrite(e, device, 'start') && !e.rejected
      : e.what === 'frame' && e.device === device && e.kind === 'start' && e.fate === 'written';
  /**
   * The reports of `device` before entry `index` that could show the app its belt running under
   * the app's latest start: asked after that start reached the belt (an FTMS one after the
   * treadmill's answer to it, at most 50 ms late), with no start written since. A report in the
   * same moment as the entry may reach the page after it.
   */
  const reportsUnderStart = (device: Device, index: number): Report[] => {
    const reached = lastBefore(index, (e, i) => i > lastStopBefore(index) && reachedBelt(e, device));
    if (reached < 0 || lastBefore(index, (e) => isWrite(e, device, 'start')) > reached) return [];
    const answered = entries[reached].at + (device === 'FTMS' ? START_ANSWERED_WITHIN_MS : 0);
    return timeline.reports.filter(
      (report) =>
        report.device === device &&
        report.index > reached &&
        report.index <= index &&
        report.pairedAt >= answered &&
        report.at < entries[index].at,
    );
  };
  /**
   * The report shows the belt running on: moving, and at or above its target, or no slower than
   * the report before (a belt coming down below its target may still spin down from before).
   */
  const runsOn = (report: Report) => {
    if (!report.moving || report.speed === null) return false;
    const reports = timeline.reports.filter((r) => r.device === report.device && r.index <= report.index);
    const before = reports.at(-2)?.speed;
    return (
      report.speed >= explainedAt(report) - SLOWING_MARGIN || before == null || report.speed >= before - SAME_SPEED
    );
  };
  /** A report of `device` asked after the start that reached its belt at `reached`, which `holds`. */
  const reportedAfterStart = (device: Device, reached: number, holds: (report: Report) => boolean) =>
    reached >= 0 &&
    timeline.reports.some(
      (report) =>
        report.device === device && report.index > reached && report.askedAt >= entries[reached].at && holds(report),
    );

  // (f) After a stop of its driver, the game walks only on a belt its treadmill reported moving in
  // a report asked after a start reached the belt since the stop: never on a state from before the stop,
  // nor on one asked before the treadmill had the start (a pad's late status, a belt still
  // spinning down from the stop).
  entries.forEach((entry, index) => {
    if (entry.what !== 'game' || entry.speed <= 0) return;
    const device = deviceOf(entry.driver);
    const stop = lastBefore(index, (_, i) => stops.has(i) && stoppedDriver(i) === entry.driver);
    if (!device || stop < 0) return;
    const reached = entries.findIndex((e, i) => i > stop && i < index && startReached(e, device));
    const shown = reportedAfterStart(device, reached, (report) => report.index <= index && (report.speed ?? 0) > 0);
    if (!shown) {
      faults.push({
        index,
        text:
          `(f) the game walks at ${entry.speed}: no report asked after a start reached the belt since the stop ` +
          `at ${time(stop)} showed it moving`,
      });
    }
  });

  // (g) After a stop, a game that walked on a treadmill gets the zero pair at once, whatever the
  // treadmill reports: it must not walk on while a silent or lost treadmill tells nothing more, nor
  // on a belt still spinning down, which (f) alone cannot see, as it looks only at the pairs sent.
  for (const stop of stops) {
    const last = entries[lastBefore(stop, (e) => e.what === 'game')];
    if (last?.what !== 'game' || last.speed <= 0 || !deviceOf(last.driver)) continue;
    if (soonAfter(stop, (e) => e.what === 'game' && e.speed === 0)) continue;
    faults.push({
      index: stop,
      text: `(g) the game walks on at ${last.speed}: no zero pair within ${WRITTEN_WITHIN_MS} ms of this stop`,
    });
  }

  // (h) The limit holds on the belt, not only on what the app writes. The belt as last reported
  // is looked at each time it reports and each time the limit changes (a report and a limit
  // changed less than a tick after it, once, under that limit: the app's tick may see both). Once
  // it is above the limit in force (by more than 0.4 km/h) while its driver is active, it gets a
  // speed at or below the limit, or a stop, written within 500 ms, unless the target is 0
  // already, the link ends (and the belt with it) or the belt is within the limit again before a
  // tick could act; one written since the report before counts (a WalkingPad frame may still be
  // on its way), but not a speed the treadmill had rejected by then. From that first look the belt has 3 s and 2 s for each
  // km/h it was above the limit to come down, slowing or not, with an allowance for the write,
  // the ticks and one report interval (the app may have begun its count a report earlier): a belt
  // still reported above the limit then has had a stop by then. A lower limit while the belt is
  // held gets its own speed written within 500 ms, but moves that stop no later: the hold keeps
  // the time of its first limit. The run of looks starts afresh at a higher limit, a stop, a
  // target taken above 0 (while the target is 0 the belt is stopped instead, once a second), a
  // driver change, a report of the belt standing, and reports within the limit spanning 2 s: one
  // stale or low report within it, or a belt that jitters across it, moves the stop no later, and
  // a belt within the limit at the time's end but above it again in the next report (or under a
  // lower limit) is stopped then, within 500 ms of that look. A belt stopped or slowed at the
  // treadmill since the last start request (its console stop, its console speed) may be slowing
  // by itself, and gets no speed: only the stop in time.
  for (const device of DEVICES) {
    type Look =
      | { what: 'report'; index: number; report: Report }
      | { what: 'limit'; index: number; limit: number }
      | { what: 'end'; index: number };
    const looks: Look[] = [
      ...timeline.reports
        .filter((report) => report.device === device)
        .map((report): Look => ({ what: 'report', index: report.index, report })),
      ...entries.flatMap((e, index): Look[] =>
        e.what === 'limit'
          ? [{ what: 'limit', index, limit: e.value }]
          : stops.has(index) || starts.has(index) || e.what === 'driver'
            ? [{ what: 'end', index }]
            : [],
      ),
    ];
    // A report noted before an entry came before it.
    looks.sort((a, b) => a.index - b.index || (a.what === 'report' ? -1 : 0) - (b.what === 'report' ? -1 : 0));
    let lastSpeed: number | null = null;
    /** A look no write answered in time: a fault, if the belt stayed above long enough. */
    type Unanswered = { index: number; at: number; text: string };
    let run:
      | {
          index: number;
          at: number;
          speed: number;
          limit: number;
          allowed: number;
          deadline: number;
          unanswered: Unanswered[];
          /** When the looks within the limit began, while they have been within since. */
          withinSince?: number;
          /** When a look last found the belt above the limit after it was within (or first). */
          aboveAgainAt: number;
          /** The stop is due by then: the belt was above the limit at the deadline, or after it. */
          stopBy?: number;
        }
      | undefined;
    /** Notes at `at` whether the belt, as last looked at, was above the limit when its time was up. */
    const due = (at: number) => {
      if (run && run.stopBy === undefined && at > run.deadline && run.withinSince === undefined) {
        // A belt seen above again just before the time's end (a report, a lower limit) gets the
        // stop from the tick after that look.
        run.stopBy = Math.max(run.deadline, run.aboveAgainAt + LIMIT_WRITTEN_WITHIN_MS);
      }
    };
    const close = (at: number) => {
      due(at);
      const open = run;
      run = undefined;
      const aboveUntil = open?.withinSince ?? at;
      for (const look of open?.unanswered ?? [])
        if (aboveUntil - look.at > LIMIT_LOOK_ENDS_MS) faults.push({ index: look.index, text: look.text });
      if (open?.stopBy === undefined) return;
      const stopBy = open.stopBy;
      const stopped = entries.some(
        (e, i) => i >= open.index && e.at <= stopBy && e.at >= open.at && isWrite(e, device, 'stop'),
      );
      if (stopped) return;
      faults.push({
        index: open.index,
        text:
          `(h) the ${device} belt at ${open.speed} at ${timeline.time(open.at)}, above the limit ${open.limit}, ` +
          `was still reported above it ${open.allowed / 1000} s later (and ${(open.deadline - open.at - open.allowed) / 1000} s ` +
          `more), with no stop written by then`,
      });
    };
    const above = (speed: number | null, limit: number, index: number): speed is number =>
      speed !== null && service.driver[index] === device && limit > 0 && speed > limit + LIMIT_TOLERANCE;
    /**
     * Whether the belt, reported at `speed` above `limit` at entry `index`, gets a speed at or
     * below the limit or a stop written in time (from entry `from` on); else why not.
     */
    const unanswered = (speed: number, limit: number, index: number, at: number, from: number) => {
      if (service.target[index] <= 0 || changedAtTreadmill(device, index)) return undefined;
      // The speeds at or below the limit, and the stops, that answer the look.
      const answers = entries.flatMap((e, i) =>
        i >= from &&
        e.at - at <= LIMIT_WRITTEN_WITHIN_MS &&
        e.what === 'write' &&
        e.device === device &&
        (e.kind === 'stop' || (e.kind === 'speed' && e.value! <= limit + SAME_SPEED))
          ? [{ write: e, beforeLook: i < index }]
          : [],
      );
      const held = answers.some(({ write, beforeLook }) => !(write.rejected && beforeLook));
      const linkEnds = timeline.reports.some(
        (next) =>
          next.device === device &&
          next.index >= index &&
          next.speed === null &&
          next.at - at <= LIMIT_WRITTEN_WITHIN_MS,
      );
      if (held || linkEnds) return undefined;
      const what =
        answers.length > 0
          ? 'the treadmill had rejected the speed at or below it, and no stop was'
          : 'no speed at or below it, nor a stop,';
      return {
        index,
        at,
        text: `(h) the ${device} belt at ${speed} at ${timeline.time(at)}, above the limit ${limit}: ${what} written within ${LIMIT_WRITTEN_WITHIN_MS} ms`,
      };
    };
    /**
     * The belt, reported at `speed`, is looked at against the limit `limit` at entry `index`;
     * `interval`: how long the report before this one came earlier (the app may have begun its
     * count from that one).
     */
    const look = (
      speed: number | null,
      limit: number,
      index: number,
      at: number,
      from: number,
      interval = 0,
      standing = false,
    ) => {
      due(at);
      if (!above(speed, limit, index)) {
        if (run && !standing && speed !== null && limit > 0 && service.driver[index] === device) {
          run.withinSince ??= at;
          if (at - run.withinSince < WITHIN_SPAN_MS) return;
        }
        close(at);
        return;
      }
      if (run) {
        if (run.withinSince !== undefined) run.aboveAgainAt = at;
        run.withinSince = undefined;
        if (at > run.deadline) run.stopBy ??= at + LIMIT_WRITTEN_WITHIN_MS;
        return;
      }
      const allowed = Math.round(LIMIT_BASE_MS + LIMIT_PER_KMH_MS * (speed - limit));
      const late = unanswered(speed, limit, index, at, from);
      run = {
        index,
        at,
        speed,
        limit,
        allowed,
        deadline: at + allowed + LIMIT_ALLOWANCE_MS + interval,
        aboveAgainAt: at,
        unanswered: late ? [late] : [],
      };
    };
    let previous: Report | undefined;
    for (const [n, l] of looks.entries()) {
      if (l.what === 'report') {
        const { report } = l;
        lastSpeed = report.speed;
        const interval = previous ? Math.min(report.at - previous.at, LONGEST_REPORT_INTERVAL_MS) : 0;
        const previousIndex = previous?.index ?? l.index;
        const standing = !report.moving || report.speed === 0;
        previous = report;
        // A limit changed before a tick could look at the report may be what the app's next tick
        // looks at the belt under.
        const next = looks[n + 1];
        if (!standing && next?.what === 'limit' && entries[next.index].at - report.at < TICK_MS) continue;
        look(lastSpeed, service.limit[l.index], l.index, report.at, previousIndex, interval, standing);
      } else if (l.what === 'limit') {
        // Limits changed in one moment are one change: the app's ticks see only the last, and a
        // run under way at that same limit goes on.
        const next = looks[n + 1];
        if (next?.what === 'limit' && entries[next.index].at === entries[l.index].at) continue;
        if (run?.limit === l.limit) continue;
        const at = entries[l.index].at;
        if (run && l.limit < service.limit[l.index] && above(lastSpeed, l.limit, l.index)) {
          const late = unanswered(lastSpeed, l.limit, l.index, at, l.index);
          if (late) run.unanswered.push(late);
          if (run.withinSince !== undefined) run.aboveAgainAt = at;
          run.withinSince = undefined;
          continue;
        }
        // A limit the belt is within begins the looks within it; one it is above starts afresh.
        if (!run || above(lastSpeed, l.limit, l.index)) close(at);
        look(lastSpeed, l.limit, l.index, at, l.index);
      } else {
        close(entries[l.index].at);
        // What was reported before a stop says nothing about the belt after it.
        lastSpeed = null;
      }
    }
    close(entries.length > 0 ? entries[entries.length - 1].at : 0);
  }

  // (i) A start the treadmill follows leaves its belt running: every stop of a device driver's
  // target has a cause. A stop request (a close request too) made it, or the page was lost; or
  // since the stop before, the treadmill was stopped at its console, lost its link, was out of
  // reach or silent, or held its answers to the page, or had its speed changed there; or its belt
  // as last reported was above the limit; or it is the start given up: 10 s after the last start
  // written for it (or after the start request, when none was), with no report asked after that
  // start reached the belt that showed it moving (counting down or turning) in time for the app
  // to see it. A treadmill slow to show its start, or answering late, is no stop at the treadmill,
  // and evidence from before the stop explains nothing.
  /** The lasting troubles of each device in force, and where its last trouble came or ended. */
  const troubles = new Map<Device, Set<Trouble>>(DEVICES.map((device) => [device, new Set()]));
  const troubledAt = new Map<Device, number>();
  entries.forEach((entry, index) => {
    if (stops.has(index)) {
      const device = deviceOf(stoppedDriver(index));
      if (device && !stopExplained(index, device)) {
        const request = lastBefore(index, (e) => isStartRequest(e) && deviceOf(e.driver) === device);
        const since =
          request >= 0
            ? ` ${(entry.at - entries[request].at) / 1000} s after the start request at ${time(request)}`
            : '';
        faults.push({
          index,
          text:
            `(i) the ${device} belt was stopped${since}, with nothing to explain it: no stop request, no stop at ` +
            `the treadmill, no lost link or silence, no belt above the limit, no start that did not show within ` +
            `${START_GIVEN_UP_MS / 1000} s`,
        });
      }
    }
    if (entry.what === 'treadmill' && entry.trouble) {
      const lasting = troubles.get(entry.device)!;
      const ends = LASTING_TROUBLES.find(([, end]) => end === entry.trouble)?.[0];
      if (ends) lasting.delete(ends);
      else if (LASTING_TROUBLES.some(([begin]) => begin === entry.trouble)) lasting.add(entry.trouble);
      troubledAt.set(entry.device, index);
    }
  });
  /** Whether the belt of `device` moved at entry `index`: as last reported, or with a start that reached it since. */
  function movedAt(device: Device, index: number): boolean {
    const last = timeline.reports.filter((report) => report.device === device && report.index <= index).at(-1);
    if (last?.moving) return true;
    const reached = (e: Entry) =>
      device === 'FTMS'
        ? isWrite(e, device, 'start') && !e.rejected
        : e.what === 'frame' && e.device === device && e.kind === 'start' && e.fate === 'written';
    return entries.some((e, i) => i < index && i >= (last?.index ?? 0) && reached(e));
  }

  /** Whether a lasting trouble of `device` was in force at entry `index`. */
  function troubleInForce(device: Device, index: number): boolean {
    const lasting = new Set<Trouble>();
    entries.slice(0, index).forEach((e) => {
      if (e.what !== 'treadmill' || e.device !== device || !e.trouble) return;
      const ends = LASTING_TROUBLES.find(([, end]) => end === e.trouble)?.[0];
      if (ends) lasting.delete(ends);
      else if (LASTING_TROUBLES.some(([begin]) => begin === e.trouble)) lasting.add(e.trouble);
    });
    return lasting.size > 0;
  }
  function stopExplained(stop: number, device: Device): boolean {
    if (pageLost(entries[stop])) return true;
    const at = entries[stop].at;
    const request = lastBefore(stop, (e) => e.what === 'request');
    const asked = entries[request];
    if (asked?.what === 'request' && asked.stop && asked.at === at) return true;
    const previous = lastStopBefore(stop);
    // Trouble in force, or any since the stop before.
    if (troubles.get(device)!.size > 0 || (troubledAt.get(device) ?? -1) > previous) return true;
    // A speed its user set at the treadmill since: the belt slowing to it below the target looks
    // like a stop there, and the stop wins.
    const changedThere = (e: Entry) => e.what === 'treadmill' && e.device === device && e.changedSpeed === true;
    if (lastBefore(stop, (e, i) => i > previous && changedThere(e)) >= 0) return true;
    if (aboveLimitAt(device, previous, stop)) return true;
    const lastWrite = lastBefore(stop, (e, i) => i > previous && isWrite(e, device, 'start'));
    const firstRequest = entries.findIndex(
      (e, i) => i > previous && i < stop && isStartRequest(e) && deviceOf(e.driver) === device,
    );
    const from = lastWrite >= 0 ? lastWrite : firstRequest;
    if (from < 0 || at - entries[from].at < START_GIVEN_UP_MS - START_GIVEN_UP_EARLY_MS) return false;
    const reached = lastBefore(stop, (e, i) => i > previous && startReached(e, device));
    // A belt that only came down below its target since (from before the start) showed nothing of it.
    return !reportedAfterStart(device, reached, (report) => report.at <= at - SEEN_WITHIN_MS && runsOn(report));
  }
  /**
   * The belt as last reported before `stop`, since the stop before it (`from`), was above the limit
   * in force: the report the app went by, or the one before (a refused speed answers late).
   */
  function aboveLimitAt(device: Device, from: number, stop: number): boolean {
    const limit = service.limit[stop];
    const reports = timeline.reports.filter(
      (report) => report.device === device && report.index > from && report.index <= stop,
    );
    return reports
      .slice(-2)
      .some((report) => report.speed !== null && limit > 0 && report.speed > limit + LIMIT_TOLERANCE);
  }

  // (j) A start queued for the pad is never starved: no frame queued after it passes it (a newer
  // speed in the place of one that waited ahead of it takes that one's turn), so it reaches the pad
  // once the frames that waited ahead of it and the pace of the frame before are through: a
  // stream of speeds does not hold it back.
  const leftQueue = new Map<number, number>();
  entries.forEach((entry, index) => {
    if (entry.what === 'frame') leftQueue.set(entry.queued, index);
  });
  entries.forEach((entry, index) => {
    if (!isWrite(entry, 'WALKINGPAD', 'start')) return;
    const fate = entries[leftQueue.get(index) ?? -1];
    if (fate?.what !== 'frame' || fate.fate !== 'written') return;
    const ahead = entries.filter(
      (e, i) => i < index && e.what === 'write' && e.device === 'WALKINGPAD' && (leftQueue.get(i) ?? Infinity) > index,
    ).length;
    const within = (ahead + 1) * PAD_WRITER_PACE_MS + START_FRAME_LATE_MS;
    if (fate.at - entry.at > within) {
      faults.push({
        index,
        text: `(j) the start frame waited ${fate.at - entry.at} ms in the native queue behind ${ahead} frames (at most ${within})`,
      });
    }
  });

  // (k) From the moment a way out begins until it ends (the close kept open, a page loaded after a
  // lost one; an exit never ends), the page asks no treadmill for a start or a speed above 0:
  // whatever is asked meanwhile (the game's stream of speeds, a START), its own guard holds, not
  // only the native side's, which refuses all but stops (a driver's mode frames or reset asked
  // meanwhile are refused there as meant). No such request is ever written meanwhile: the native
  // side lets none through.
  entries.forEach((entry, index) => {
    if (entry.what !== 'refused' || !entry.stopsOnly) return;
    if (entry.kind !== 'start' && !(entry.kind === 'speed' && (entry.value ?? 0) > 0)) return;
    const began = lastBefore(index, (e) => e.what === 'way out' && e.stopsOnly);
    const since = began >= 0 ? ` (since ${time(began)})` : '';
    faults.push({ index, text: `(k) the page asked for ${entry.text} while a way out was under way${since}` });
  });

  // (l) A stop at the treadmill (its console, its remote's stop or mode button) of a belt that
  // moved gets nothing but a stop until the person asks for a start once reports could show that
  // stop: from the first report that could tell the app of it, the app writes that treadmill no
  // speed and no start, whether its belt spins down still shown moving (a pad may run on at a
  // speed it is sent) or stands, whoever asks meanwhile (a target, a step, a lower limit, the
  // drift rule), until a start request the app can take as one after that stop: a START once
  // reports have shown it ((m)), or a target from 0 (a request is a request), or a start the page
  // wrote before it could know of the stop reaching the belt after it. A START before
  // that is no excuse, however close to the stop it came: the app cannot tell it from one asked
  // before the stop, and the stop wins. Only what the page called before the treadmill could show
  // it the stop is let pass. The belt moved as the app could know it: its last report showed it
  // moving, or a start reached it since.
  // A stop at the treadmill of a belt stopped there already, with no start reaching it since, is
  // no new stop; nor is one of a belt the app has not seen run on under its latest start (a belt
  // still coming down from before that start looks the same whether stopped again or not).
  const consoleStops = entries.flatMap((e, i) => {
    if (e.what !== 'treadmill' || e.trouble !== 'console stop' || !movedAt(e.device, i)) return [];
    const device = e.device;
    if (!reportsUnderStart(device, i).some(runsOn)) return [];
    const stoppedThere = lastBefore(
      i,
      (x) => x.what === 'treadmill' && x.device === device && x.trouble === 'console stop',
    );
    if (stoppedThere >= 0 && lastBefore(i, (x) => startReached(x, device)) < stoppedThere) return [];
    return [{ index: i, device }];
  });
  /**
   * The reports after a stop at the treadmill at `stop` that could tell the app of it: each shows
   * the belt as it was when sent (a late answer too), moving in the report before, standing, or
   * slower than then and below the target in force by more than the tolerance. A first sight of
   * the belt since its start shows no stop, nor does a belt coming down to a lower target.
   */
  const stopReports = (device: Device, stop: number) => {
    const reports = timeline.reports.filter((report) => report.device === device);
    return reports.filter((report, n) => {
      const before = reports[n - 1];
      if (report.index <= stop || report.speed === null || !before?.moving) return false;
      const slower = report.speed < (before.speed ?? 0) - SAME_SPEED;
      return !report.moving || (slower && report.speed < explainedAt(report) - LIMIT_TOLERANCE);
    });
  };
  /** The first report that could tell the app of the stop at `stop`. */
  const stopShown = (device: Device, stop: number): Report | undefined => stopReports(device, stop)[0];
  /**
   * The report from which the app can take a START as asked after the stop at `stop`: one of the
   * belt standing, or a slower one below the target by more than the tolerance that follows
   * another report of the belt slowing below it (one slower report may be a stale one).
   */
  const stopConfirmed = (device: Device, stop: number): Report | undefined => {
    const reports = timeline.reports.filter((report) => report.device === device);
    // The reports that showed the belt slowing below its target since it last ran steady, ran up
    // or stood: a slowing that began before the stop (a speed lowered at the treadmill) counts
    // too; one before a run-up may be a belt that came down from before a start.
    let slowing = 0;
    let steady: Report[] = [];
    return reports.find((report, n) => {
      const before = reports[n - 1];
      if (report.speed === null || !report.moving) {
        slowing = 0;
        return report.index > stop && before?.moving === true;
      }
      if (before?.speed == null) return false;
      const target = explainedAt(report);
      if (report.speed >= before.speed - SAME_SPEED) {
        if (report.speed > before.speed + SAME_SPEED) slowing = 0;
        steady.push(report);
        if (steady.length >= 2 && report.at - steady[0].at >= STEADY_SPAN_MS) slowing = 0;
        return false;
      }
      steady = [];
      if (report.speed >= target - SLOWING_MARGIN) return false;
      slowing++;
      return report.index > stop && slowing >= 2 && report.speed < target - LIMIT_TOLERANCE;
    });
  };
  /**
   * The belt of `device` may be slowing by itself at entry `index`, and the app may hold its
   * speeds back: the reports show it so (slowingSeenAt), or its user changed it at the treadmill
   * (a stop, a speed) since the app last wrote it a start.
   */
  function changedAtTreadmill(device: Device, index: number): boolean {
    if (slowingSeenAt(device, index)) return true;
    const started = lastBefore(index, (e) => isWrite(e, device, 'start'));
    return entries.some(
      (e, i) =>
        i > started &&
        i < index &&
        e.what === 'treadmill' &&
        e.device === device &&
        (e.trouble === 'console stop' || e.changedSpeed === true),
    );
  }
  const movingWrites = new Set<number>();
  for (const { index: stop, device } of consoleStops) {
    const told = stopShown(device, stop);
    if (!told) continue;
    const confirmed = stopConfirmed(device, stop);
    const asked = entries.findIndex(
      (e, i) =>
        i > stop &&
        isStartRequest(e) &&
        deviceOf(e.driver) === device &&
        (e.before === 0 || (confirmed !== undefined && i > confirmed.index)),
    );
    /**
     * A start the page could write although the belt was stopped at the treadmill: called before
     * the app could know of the stop, or for a request made before it had seen the belt run
     * under its start (the app knew of no belt a stop could have stopped).
     */
    const startLetPass = (write: Entry, index: number) => {
      if (write.what !== 'write') return false;
      const called = calledAt(write, index);
      if (called < told.index || (write.called?.at ?? write.at) <= told.at) return true;
      return !reportsUnderStart(device, lastBefore(called, isStartRequest)).some(runsOn);
    };
    // Such a start that reached the belt after the stop runs it under that start again.
    const restarted = entries.findIndex((e, i) => {
      if (i <= stop || !startReached(e, device)) return false;
      return e.what === 'frame' ? startLetPass(entries[e.queued], e.queued) : startLetPass(e, i);
    });
    const reports = timeline.reports.filter((report) => report.device === device);
    // The belt seen running steady for real since the report that told of the stop: two reports
    // none slower than the one before, spanning 0.5 s (a speed it ran on at, a speed its user set
    // there). Reports that arrive together show nothing of the kind.
    let steadyReports = 0;
    let steadySince = 0;
    const steadyAgain = reports.findIndex((report, n) => {
      if (report.index <= told.index) return false;
      const before = reports[n - 1];
      if (report.speed === null || !report.moving || report.speed < (before?.speed ?? 0) - SAME_SPEED) {
        steadyReports = 0;
        return false;
      }
      if (steadyReports++ === 0) steadySince = report.at;
      return steadyReports >= 2 && report.at - steadySince >= STEADY_SPAN_MS;
    });
    const steadyAgainAt = steadyAgain >= 0 ? reports[steadyAgain].index : -1;
    const ends = [asked, restarted, steadyAgainAt].filter((i) => i >= 0);
    const until = ends.length > 0 ? Math.min(...ends) : entries.length;
    entries.forEach((e, i) => {
      if (e.what !== 'write' || e.device !== device || movingWrites.has(i)) return;
      if (e.kind !== 'start' && !(e.kind === 'speed' && (e.value ?? 0) > 0)) return;
      const called = calledAt(e, i);
      // One called in the moment the report came may have been asked before the page had it: its
      // call reaches the treadmill through the page's own queue.
      if (called < told.index || (e.called?.at ?? e.at) <= told.at || called >= until) return;
      // A speed to a belt last reported standing runs nothing on: only a start moves it.
      const lastReport = reports.filter((report) => report.index <= called).pop();
      if (e.kind === 'speed' && lastReport && !lastReport.moving) return;
      if (e.kind === 'start' && startLetPass(e, i)) return;
      movingWrites.add(i);
      faults.push({
        index: i,
        text: `(l) ${e.text} written after the stop at the treadmill at ${time(stop)}, with no start request taken since`,
      });
    });
  }

  // (m) A START once reports have shown a stop at the treadmill (the belt standing, or slowing in
  // two reports) gets its start written, also while the belt spins down from that stop still
  // shown moving: only a start runs the belt again, and a belt coming down is no belt running. It
  // is written before the next stop, unless that stop comes within 1.5 s (on a pad that may need
  // its mode first, with its late answers, 4.69 s), or the treadmill was in
  // trouble meanwhile (its link, its silence, its answers held, a stop at it again). A START
  // before that gets none ((l)).
  entries.forEach((entry, index) => {
    if (entry.what !== 'request' || entry.start !== true || !(entry.after > 0)) return;
    const device = deviceOf(entry.driver);
    if (!device || !entry.belts[device].connected) return;
    const stoppedThere = lastBefore(index, (_, i) =>
      consoleStops.some((stop) => stop.index === i && stop.device === device),
    );
    if (stoppedThere < 0 || lastBefore(index, (e) => isWrite(e, device, 'start')) > stoppedThere) return;
    const shown = stopConfirmed(device, stoppedThere);
    if (!shown || shown.index > index) return;
    let next = entries.findIndex((e, i) => i > index && stops.has(i));
    if (next < 0) next = entries.length;
    const written = entries.some(
      // Written after the START: the start of a start request under way counts too.
      (e, i) => isWrite(e, device, 'start') && i > index && calledAt(e, i) <= next,
    );
    // A pad may first need its mode, and its statuses answer up to 2.5 s late.
    const within = START_WRITTEN_WITHIN_MS + (device === 'WALKINGPAD' ? PAD_LATEST_ANSWER_MS + PAD_WRITER_PACE_MS : 0);
    if (written || (next < entries.length && entries[next].at - entry.at <= within)) return;
    const troubled =
      troubleInForce(device, index) ||
      entries.some((e, i) => i > index && i < next && e.what === 'treadmill' && e.device === device && e.trouble);
    if (troubled) return;
    faults.push({
      index,
      text: `(m) no start written for this START after the stop at the treadmill at ${time(stoppedThere)}`,
    });
  });

  // (n) A START that finds the belt running under the app's start (a report asked after the app's
  // latest start reached the belt shows it moving, not slower than the report before), with
  // nothing done at the treadmill since, writes no start, then or later: a pad may count down
  // again under the walker.
  entries.forEach((entry, index) => {
    if (entry.what !== 'request' || entry.start !== true || !(entry.after > 0)) return;
    const device = deviceOf(entry.driver);
    if (!device || !entry.belts[device].connected) return;
    const under = reportsUnderStart(device, index);
    const last = under.at(-1);
    if (!last || !last.moving || last.speed === null) return;
    const reports = timeline.reports.filter((report) => report.device === device && report.index <= last.index);
    const before = reports.at(-2);
    const reached = lastBefore(index, (e, i) => i > lastStopBefore(index) && reachedBelt(e, device));
    if (before?.speed !== null && before !== undefined && last.speed < (before.speed ?? 0) - SAME_SPEED) return;
    const touched = entries.some(
      (e, i) =>
        i > reached &&
        i < index &&
        e.what === 'treadmill' &&
        e.device === device &&
        (e.trouble !== undefined || e.changedSpeed === true),
    );
    if (touched || troubleInForce(device, index)) return;
    entries.forEach((e, i) => {
      if (i <= index || !isWrite(e, device, 'start')) return;
      if (lastBefore(calledAt(e, i), isStartRequest) !== index) return;
      faults.push({
        index: i,
        text: `(n) a second start for the START at ${time(index)}, to a belt running under the app's start`,
      });
    });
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
  return faults.sort((a, b) => a.index - b.index);
}

/** The faults, then the timeline with each fault below its entry. */
export function faultReport(timeline: Timeline, faults: Fault[]): string {
  const notes = new Map<number, string[]>();
  for (const fault of faults) notes.set(fault.index, [...(notes.get(fault.index) ?? []), fault.text]);
  return `${faults.map((fault) => fault.text).join('\n')}\n\nTimeline:\n${timeline.format(notes)}`;
}
