// One timeline of everything around the belt in a test run: the requests to the treadmill
// service, the active driver, target and limit it decided, the device drivers' own activations
// and deactivations, the commands written to each simulated treadmill, the frames that left the
// WalkingPad's native queue, what the treadmills did and reported (each report also with when it
// was asked for), the ways out of the app, the pairs to the game and the UI's log lines. Entries
// keep the order in which they happened; several can share one millisecond.
import type { DriverId } from '../treadmill/driver';

export type Device = 'FTMS' | 'WALKINGPAD';
export const DEVICES: readonly Device[] = ['FTMS', 'WALKINGPAD'];

/** What a written command does to the belt. */
export type WriteKind = 'start' | 'stop' | 'speed' | 'mode' | 'reset';

/**
 * What happens to a treadmill that explains a stop the app did not ask for, or a start that does
 * not show: a stop at its console, its link ended, it went out of reach or silent (and came back,
 * spoke again), its native side held its answers to the page (and gave them).
 */
export type Trouble =
  | 'console stop'
  | 'link ended'
  | 'out of reach'
  | 'in reach'
  | 'silent'
  | 'speaks again'
  | 'holds answers'
  | 'answers again';

/** A simulated treadmill as a request found it. */
export interface BeltSnapshot {
  connected: boolean;
  /** The belt turns or counts down to turn. */
  moving: boolean;
  /** A start written earlier still waits in the native writer's queue. */
  startWaiting: boolean;
}

export type Entry = { at: number } & (
  | {
      what: 'request';
      text: string;
      /** The active driver when the request was made. */
      driver: DriverId | null;
      /** The service's target before and right after the request. */
      before: number;
      after: number;
      /** The request asks the belt to stop (a stop, a target of 0, a reset, a driver switch). */
      stop: boolean;
      /** Made by requestStart: a start request whenever it leaves a target above 0. */
      start?: boolean;
      /** A START, a target or a step that asks the belt for a speed, not a stop. */
      asksSpeed?: boolean;
      belts: Record<Device, BeltSnapshot>;
    }
  | { what: 'target' | 'limit'; value: number }
  /** The service's active driver changed (none: a reset's time away). */
  | { what: 'driver'; id: DriverId | null }
  /** A device driver's own activation or deactivation began: it runs its loop or lets its device go. */
  | { what: 'activation'; id: DriverId; active: boolean }
  /**
   * The command reached the treadmill (an FTMS op after its queue and Request Control; a
   * WalkingPad frame when the native writer's queue took it). `called`: when the page called
   * the command, and the timeline's length then, where that was earlier.
   */
  | {
      what: 'write';
      device: Device;
      kind: WriteKind;
      value?: number;
      text: string;
      called?: { index: number; at: number };
      /** The treadmill answered it with an error result: it had no effect. */
      rejected?: boolean;
    }
  /**
   * A command the native side refused: nothing reached the treadmill. For want of a link, or
   * (`stopsOnly`) as it was not a stop and a way out was under way; `value`: the speed asked.
   */
  | { what: 'refused'; device: Device; kind: WriteKind; text: string; value?: number; stopsOnly?: boolean }
  /**
   * What a treadmill did or reported, or what happened to it; `trouble`: an event that may stop a
   * belt; `changedSpeed`: its user changed the belt's speed at it.
   */
  | { what: 'treadmill'; device: Device; text: string; trouble?: Trouble; changedSpeed?: true }
  /**
   * A frame left the WalkingPad's native queue: written to the pad, or dropped (by a stop, a
   * newer frame of its kind, the end of the link). `queued`: the index of the write entry that
   * queued it.
   */
  | { what: 'frame'; device: Device; kind: WriteKind; fate: 'written' | 'dropped'; queued: number; text: string }
  /**
   * A way out began or ended as the native side holds it: a close request of the main window, the
   * close kept open, the page lost, a page loaded again, the exit. `stopsOnly`: only stops reach a
   * treadmill from now on (some way out is under way); `pageLost`: the page is gone, and the
   * service's target, limit and driver with it.
   */
  | { what: 'way out'; text: string; stopsOnly: boolean; pageLost?: boolean }
  /** A pair to the game, and the driver active when it went out (none: the native side's own). */
  | { what: 'game'; speed: number; driver: DriverId | null }
  | { what: 'log'; text: string }
);

type Pushed = Entry extends infer E ? (E extends Entry ? Omit<E, 'at'> : never) : never;

/**
 * One report of a simulated treadmill to the page, after the entry before `index`: kept aside,
 * not shown. A speed of null: the link ended, and the page is told of no belt at all.
 */
export interface Report {
  index: number;
  at: number;
  /**
   * When what it shows was asked for: a WalkingPad status answers a request that went out
   * earlier (the pad answers late), an FTMS report comes unasked, so it is its arrival.
   */
  askedAt: number;
  /**
   * When the request the native side took it for the answer to went out (it pairs a WalkingPad's
   * statuses with its requests in order, and gives up one unanswered for 3 s): what the page knows
   * of when it was asked.
   */
  pairedAt: number;
  device: Device;
  /** The speed of a turning belt; 0 while it stands or counts down. */
  speed: number | null;
  /** The belt turns or counts down to turn. */
  moving: boolean;
}

export class Timeline {
  readonly entries: Entry[] = [];
  readonly reports: Report[] = [];

  constructor(readonly origin: number) {}

  /** Adds an entry at the current (fake) time; answers it as stored. */
  push<E extends Pushed>(entry: E): E & { at: number } {
    const stored = { ...entry, at: Date.now() };
    this.entries.push(stored as unknown as Entry);
    return stored;
  }

  /** Notes a report of `device` at this point of the timeline, asked at `askedAt` (default: now). */
  reported(
    device: Device,
    speed: number | null,
    moving = (speed ?? 0) > 0,
    askedAt = Date.now(),
    pairedAt = askedAt,
  ): void {
    this.reports.push({ index: this.entries.length, at: Date.now(), askedAt, pairedAt, device, speed, moving });
  }

  /** Seconds since the origin, to the millisecond. */
  time(at: number): string {
    return `${((at - this.origin) / 1000).toFixed(3)} s`;
  }

  /** Every entry on a line of its own, with `notes` (by entry index) below the entry they name. */
  format(notes: ReadonlyMap<number, string[]> = new Map()): string {
    const lines: string[] = [];
    const noteLines = (index: number) => {
      for (const note of notes.get(index) ?? []) lines.push(`            >> ${note}`);
    };
    this.entries.forEach((entry, index) => {
      lines.push(`${this.time(entry.at).padStart(10)}  ${this.describe(entry)}`);
      noteLines(index);
    });
    lines.push(`${'end'.padStart(10)}`);
    noteLines(this.entries.length);
    return lines.join('\n');
  }

  private describe(entry: Entry): string {
    if (entry.what !== 'write' || entry.called === undefined || entry.called.at === entry.at) return describe(entry);
    return `${describe(entry)} (called at ${this.time(entry.called.at)})`;
  }
}

function describe(entry: Entry): string {
  switch (entry.what) {
    case 'request':
      return `request   ${entry.text} (driver ${entry.driver ?? 'none'}; target ${entry.before} -> ${entry.after})`;
    case 'driver':
      return `service   driver ${entry.id ?? 'none'}`;
    case 'activation':
      return `driver    ${entry.id} ${entry.active ? 'active' : 'inactive'}`;
    case 'target':
      return `service   target ${entry.value}`;
    case 'limit':
      return `service   limit ${entry.value}`;
    case 'write':
      return `${entry.device} <- ${entry.text}${entry.rejected ? ' (rejected)' : ''}`;
    case 'refused':
      return `${entry.device} <- ${entry.text} (refused: ${entry.stopsOnly ? 'only stops' : 'no link'})`;
    case 'way out':
      return `way out   ${entry.text}${entry.stopsOnly ? ' (only stops)' : ''}`;
    case 'treadmill':
      return `${entry.device}: ${entry.text}`;
    case 'frame':
      return `${entry.device}: ${entry.fate === 'written' ? 'receives' : 'drops'} ${entry.text}`;
    case 'game':
      return `game      speed ${entry.speed}`;
    case 'log':
      return `log       ${entry.text}`;
  }
}
