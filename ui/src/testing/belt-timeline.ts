// One timeline of everything around the belt in a test run: the requests to the treadmill
// service, the target and limit it decided, the commands written to each simulated treadmill,
// what the treadmills did and reported, the pairs to the game and the UI's log lines. Entries
// keep the order in which they happened; several can share one millisecond.
import type { DriverId } from '../treadmill/driver';

export type Device = 'FTMS' | 'WALKINGPAD';
export const DEVICES: readonly Device[] = ['FTMS', 'WALKINGPAD'];

/** What a written command does to the belt. */
export type WriteKind = 'start' | 'stop' | 'speed' | 'mode' | 'reset';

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
      belts: Record<Device, BeltSnapshot>;
    }
  | { what: 'target' | 'limit'; value: number }
  | { what: 'write'; device: Device; kind: WriteKind; value?: number; text: string }
  /** A command the native side refused (no link): nothing reached the treadmill. */
  | { what: 'refused'; device: Device; kind: WriteKind; text: string }
  /** What a treadmill did or reported, or what happened to it. */
  | { what: 'treadmill'; device: Device; text: string }
  /** A pair to the game, and the driver active when it went out. */
  | { what: 'game'; speed: number; driver: DriverId | null }
  | { what: 'log'; text: string }
);

type Pushed = Entry extends infer E ? (E extends Entry ? Omit<E, 'at'> : never) : never;

/** One report of a simulated treadmill, after the entry before `index`: kept aside, not shown. */
export interface Report {
  index: number;
  device: Device;
  speed: number;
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

  /** Notes a report of `device` at this point of the timeline. */
  reported(device: Device, speed: number): void {
    this.reports.push({ index: this.entries.length, device, speed });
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
      lines.push(`${this.time(entry.at).padStart(10)}  ${describe(entry)}`);
      noteLines(index);
    });
    lines.push(`${'end'.padStart(10)}`);
    noteLines(this.entries.length);
    return lines.join('\n');
  }
}

function describe(entry: Entry): string {
  switch (entry.what) {
    case 'request':
      return `request   ${entry.text} (driver ${entry.driver ?? 'none'}; target ${entry.before} -> ${entry.after})`;
    case 'target':
      return `service   target ${entry.value}`;
    case 'limit':
      return `service   limit ${entry.value}`;
    case 'write':
      return `${entry.device} <- ${entry.text}`;
    case 'refused':
      return `${entry.device} <- ${entry.text} (refused: no link)`;
    case 'treadmill':
      return `${entry.device}: ${entry.text}`;
    case 'game':
      return `game      speed ${entry.speed}`;
    case 'log':
      return `log       ${entry.text}`;
  }
}
