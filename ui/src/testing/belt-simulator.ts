// What both simulated treadmills share: the link (in reach or not, connected or not), the belt
// commands written to them with their answers (which a test can hold back and release later),
// the report timer at the device's rate, and the start the next start request gets (a slow ramp,
// or none at all). Each device's own belt and protocol live in simulated-ftms.ts and
// simulated-walking-pad.ts.
import type { SupportedSpeedRange } from '../bridge/models';
import type { BeltSnapshot, Device, Timeline, WriteKind } from './belt-timeline';
import type { FakeNative } from './fake-native';

export abstract class SimulatedTreadmill {
  /** Out of reach, a connect fails and the link stays down. */
  private reachable = true;
  private linked = false;
  private holding = false;
  private held: Array<() => void> = [];
  private reports: ReturnType<typeof setInterval> | undefined;
  /** How long the next start counts down before the belt turns; Infinity: it is ignored. */
  protected nextRampMs = 0;

  protected constructor(
    readonly device: Device,
    protected readonly native: FakeNative,
    protected readonly timeline: Timeline,
    readonly range: SupportedSpeedRange,
    private readonly reportEveryMs: number,
  ) {}

  get connected(): boolean {
    return this.linked;
  }

  /** The belt turns or counts down to turn. */
  abstract get moving(): boolean;

  /** A start written earlier is still on its way to the belt. */
  get startWaiting(): boolean {
    return false;
  }

  snapshot(): BeltSnapshot {
    return { connected: this.linked, moving: this.moving, startWaiting: this.startWaiting };
  }

  /** The answers of the commands written from now on wait for `release`. */
  hold(): void {
    this.holding = true;
  }

  /** Answers every held command, and answers the next ones at once. */
  release(): void {
    this.holding = false;
    const held = this.held;
    this.held = [];
    for (const answer of held) answer();
  }

  /** The next start counts down `ms` before the belt turns; Infinity: the treadmill ignores it. */
  rampNextStart(ms: number): void {
    this.nextRampMs = ms;
    this.note(ms === Infinity ? 'will ignore the next start' : `next start ramps ${ms} ms`);
  }

  /** The treadmill goes out of reach; a link it had ends. */
  loseLink(): void {
    this.reachable = false;
    this.note('out of reach');
    if (this.linked) this.endLink();
  }

  /** The treadmill is in reach again; the app's next connect finds it. */
  comeBack(): void {
    this.reachable = true;
    this.note('in reach');
  }

  /** The user stops the belt at the treadmill, reported with a machine status or without. */
  abstract stopAtConsole(withStatus: string | null): void;

  /** The user changes the speed at the treadmill. */
  abstract speedAtConsole(speed: number): void;

  /** The link comes up: the device tells the page it is there. */
  protected abstract linkUp(): void;
  /** The link is gone; the device tells the page. */
  protected abstract linkDown(): void;
  /** One report at the device's rate while connected. */
  protected abstract report(): void;

  protected connect(): Promise<null> {
    if (!this.reachable) return Promise.reject('DEVICE_NOT_FOUND');
    if (this.linked) return Promise.resolve(null);
    this.linked = true;
    this.note('connected');
    this.linkUp();
    this.reports = setInterval(() => this.report(), this.reportEveryMs);
    return Promise.resolve(null);
  }

  protected disconnect(): null {
    if (this.linked) this.endLink();
    return null;
  }

  /**
   * A belt command from the page: without a link the native side refuses it; with one it is
   * recorded as written and `act` runs at once (the treadmill acts on a command as it arrives:
   * only its answer can be late).
   */
  protected write(kind: WriteKind, text: string, act: () => void, value?: number): Promise<null> {
    if (!this.linked) {
      this.timeline.push({ what: 'refused', device: this.device, kind, text });
      return Promise.reject('DEVICE_NOT_CONNECTED');
    }
    this.timeline.push({ what: 'write', device: this.device, kind, text, value });
    act();
    if (!this.holding) return Promise.resolve(null);
    return new Promise((resolve) => this.held.push(() => resolve(null)));
  }

  protected emit(event: string, payload: unknown): void {
    this.native.emit(event, payload);
  }

  protected note(text: string): void {
    this.timeline.push({ what: 'treadmill', device: this.device, text });
  }

  private endLink(): void {
    this.linked = false;
    clearInterval(this.reports);
    this.reports = undefined;
    this.note('link ended');
    // The treadmills simulated here stop their belt when the app's link ends.
    this.linkDown();
  }
}
