// What both simulated treadmills share: the link (in reach or not, connected or not), the
// answers of the commands written to them, the report timer at the device's rate, the start the
// next start request gets (a slow ramp, or none at all), and silence: a treadmill that stops
// reporting with its link up, which the native side's watch takes for a lost treadmill after its
// limit (SILENCE_LIMIT_MS, an FTMS treadmill that reports less often three of its intervals): it
// stops the belt and takes the link down as a disconnect on request does. The watch itself, what
// it goes by and when it looks, is each device's own. A stop asked while there is no link is
// kept by the native side and written first of all when the link comes back, and answers success.
// Each device's own belt, protocol and native queue live in simulated-ftms.ts and
// simulated-walking-pad.ts.
import type { SupportedSpeedRange } from '../bridge/models';
import type { BeltSnapshot, Device, Entry, Timeline, Trouble, WriteKind } from './belt-timeline';
import type { FakeNative } from './fake-native';

/** The native side's silence watch: this long without a report is a lost treadmill. */
export const SILENCE_LIMIT_MS = 3000;

type Written = Extract<Entry, { what: 'write' }>;

/** The answer to the page of one native command. */
export interface Answer {
  readonly promise: Promise<null>;
  resolve(): void;
  /** Rejects with a native error code ('SUPERSEDED', 'CONTROL_POINT_REJECTED' ...). */
  reject(code: string): void;
}

export abstract class SimulatedTreadmill {
  /** Out of reach, a connect fails and the link stays down. */
  private reachable = true;
  private linked = false;
  private reports: ReturnType<typeof setInterval> | undefined;
  private watch: ReturnType<typeof setTimeout> | undefined;
  /** The treadmill reports nothing while its link stays up. */
  protected silent = false;
  /** The next start's ramp, set by a test; undefined: the treadmill's usual one. */
  private nextRampMs: number | undefined;
  /** A stop the native side keeps for the link's return, to write it first of all. */
  protected stopKept = false;

  protected constructor(
    readonly device: Device,
    protected readonly native: FakeNative,
    protected readonly timeline: Timeline,
    readonly range: SupportedSpeedRange,
    private readonly reportEveryMs: number,
    /** How long a start counts down before the belt turns, unless a test set the next one. */
    private readonly usualRampMs: number,
  ) {}

  get connected(): boolean {
    return this.linked;
  }

  /** The belt turns or counts down to turn. */
  abstract get moving(): boolean;

  /** A start the page called is still on its way to the belt. */
  abstract get startWaiting(): boolean;

  snapshot(): BeltSnapshot {
    return { connected: this.linked, moving: this.moving, startWaiting: this.startWaiting };
  }

  /** The next start counts down `ms` before the belt turns; Infinity: the treadmill ignores it. */
  rampNextStart(ms: number): void {
    this.nextRampMs = ms;
    this.note(ms === Infinity ? 'will ignore the next start' : `next start ramps ${ms} ms`);
  }

  /** The treadmill goes out of reach; a link it had ends. */
  loseLink(): void {
    this.reachable = false;
    this.note('out of reach', 'out of reach');
    if (this.linked) this.endLink();
  }

  /** The treadmill is in reach again; the app's next connect finds it. */
  comeBack(): void {
    this.reachable = true;
    this.note('in reach', 'in reach');
  }

  /** The treadmill stops reporting; its link stays up and it still acts on what it is sent. */
  fallSilent(): void {
    if (this.silent) return;
    this.silent = true;
    this.note('falls silent', 'silent');
    this.rewatch();
  }

  speakAgain(): void {
    if (!this.silent) return;
    this.silent = false;
    this.note('speaks again', 'speaks again');
    this.rewatch();
  }

  /**
   * The user stops the belt at the treadmill, reported with a machine status or without; with
   * `spinDownKmhPerS`, the belt spins down at that rate (still shown moving) instead of the
   * treadmill's usual way.
   */
  abstract stopAtConsole(withStatus: string | null, spinDownKmhPerS?: number): void;

  /** The user changes the speed at the treadmill. */
  abstract speedAtConsole(speed: number): void;

  /** The link comes up: the device tells the page it is there. */
  protected abstract linkUp(): void;
  /** The link is gone: what waited natively is dropped, and the device tells the page. */
  protected abstract linkDown(): void;
  /** One report interval while connected: a report arrives unless the treadmill is silent. */
  protected abstract report(): void;
  /**
   * When the silence watch fires if nothing arrives before; undefined: it does not watch now (or
   * looks by a timer of its own, and calls `lostToSilence`).
   */
  protected abstract silenceDeadline(): number | undefined;
  /** The native side's stop of a belt it lost to silence, written right before the link goes. */
  protected abstract haltForSilence(): void;

  /** The start's ramp: the one a test set for it, else the usual one. */
  protected takeRamp(): number {
    const ramp = this.nextRampMs ?? this.usualRampMs;
    this.nextRampMs = undefined;
    return ramp;
  }

  /** Sets the silence watch again after anything its deadline depends on changed. */
  protected rewatch(): void {
    clearTimeout(this.watch);
    this.watch = undefined;
    const deadline = this.linked ? this.silenceDeadline() : undefined;
    if (deadline === undefined) return;
    this.watch = setTimeout(() => this.watchFires(), Math.max(0, deadline - Date.now()));
  }

  protected connect(): Promise<null> {
    if (!this.reachable) return Promise.reject('DEVICE_NOT_FOUND');
    if (this.linked) return Promise.resolve(null);
    this.linked = true;
    this.note('connected');
    this.linkUp();
    this.reports = setInterval(() => this.report(), this.reportEveryMs);
    this.rewatch();
    return Promise.resolve(null);
  }

  protected disconnect(): null {
    if (this.linked) this.endLink();
    return null;
  }

  /** A command's answer to the page, which `deliver` hands on. */
  protected answer(): Answer {
    let settle!: (code: string | null) => void;
    const promise = new Promise<null>((resolve, reject) => {
      settle = (code) => (code === null ? resolve(null) : reject(code));
    });
    return {
      promise,
      resolve: () => this.deliver(() => settle(null)),
      reject: (code) => this.deliver(() => settle(code)),
    };
  }

  /** Hands an answer to the page: at once, unless the device holds its answers. */
  protected deliver(settle: () => void): void {
    settle();
  }

  /** The native side refuses a command for want of a link: nothing reaches the treadmill. */
  protected refused(kind: WriteKind, text: string): void {
    this.timeline.push({ what: 'refused', device: this.device, kind, text });
  }

  /** A stop with no link to write it to: kept for the link's return. */
  protected keepStop(text: string): void {
    this.refused('stop', `${text} (kept for the link's return)`);
    this.stopKept = true;
  }

  /** Takes the stop kept for the link's return, if any. */
  protected takeKeptStop(): boolean {
    const kept = this.stopKept;
    this.stopKept = false;
    return kept;
  }

  /** The command reached the treadmill; `called`: where the page called it, when that was earlier. */
  protected written(kind: WriteKind, text: string, value?: number, called?: { index: number; at: number }): Written {
    return this.timeline.push({ what: 'write', device: this.device, kind, text, value, called });
  }

  protected emit(event: string, payload: unknown): void {
    this.native.emit(event, payload);
  }

  protected note(text: string, trouble?: Trouble): void {
    this.timeline.push({ what: 'treadmill', device: this.device, text, ...(trouble ? { trouble } : {}) });
  }

  /** Its user changed the belt's speed at it. */
  protected noteSpeedChanged(text: string): void {
    this.timeline.push({ what: 'treadmill', device: this.device, text, changedSpeed: true });
  }

  /** The native watch took the treadmill for lost after `limitMs` of silence. */
  protected lostToSilence(limitMs: number): void {
    this.note(`nothing heard for ${limitMs / 1000} s: the native side stops the belt and lets the link go`);
    this.haltForSilence();
    this.endLink();
  }

  /** The silence limit in force, for the watch's note. */
  protected silenceLimitMs(): number {
    return SILENCE_LIMIT_MS;
  }

  private watchFires(): void {
    this.watch = undefined;
    const deadline = this.linked ? this.silenceDeadline() : undefined;
    if (deadline === undefined) return;
    if (Date.now() < deadline) {
      this.rewatch();
      return;
    }
    this.lostToSilence(this.silenceLimitMs());
  }

  private endLink(): void {
    this.linked = false;
    clearInterval(this.reports);
    this.reports = undefined;
    clearTimeout(this.watch);
    this.watch = undefined;
    this.note('link ended', 'link ended');
    // The treadmills simulated here stop their belt at once when the app's link ends.
    this.linkDown();
    this.timeline.reported(this.device, null, false);
  }
}
