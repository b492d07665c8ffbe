// The control loop both device drivers run while active: a tick every 100 ms (a tick that falls
// due while the previous one still runs is dropped), and commands held back by a resend
// interval of their own, measured on the wall clock.

export const DRIVER_TICK_MS = 100;

export class CommandLoop<Key extends string> {
  /** When each command was last sent; it lives as long as the driver. */
  private readonly lastSent = new Map<Key, number>();
  private timer: ReturnType<typeof setInterval> | undefined;
  private ticking = false;

  constructor(
    private readonly tick: () => Promise<void>,
    private readonly onError: (error: unknown) => void,
  ) {}

  get running(): boolean {
    return this.timer !== undefined;
  }

  start(): void {
    if (this.timer !== undefined) return;
    this.timer = setInterval(() => void this.runTick(), DRIVER_TICK_MS);
  }

  /** Stops the ticks at once; a tick that runs is not waited for. */
  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  private async runTick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    try {
      await this.tick();
    } catch (error) {
      this.onError(error);
    } finally {
      this.ticking = false;
    }
  }

  /** More than `ms` milliseconds have passed since `key` was last sent (never: long ago). */
  elapsed(key: Key, ms: number): boolean {
    return Date.now() - (this.lastSent.get(key) ?? 0) > ms;
  }

  /** Notes that `key` is being sent now. */
  mark(key: Key): void {
    this.lastSent.set(key, Date.now());
  }

  forget(key: Key): void {
    this.lastSent.delete(key);
  }

  /**
   * Sends `command` when its guard lets it through: the time is stored before the command is
   * awaited, so a slow command is not sent twice. Answers whether it was sent.
   */
  async guarded(key: Key, ms: number, command: () => Promise<void>): Promise<boolean> {
    if (!this.elapsed(key, ms)) return false;
    this.mark(key);
    await command();
    return true;
  }
}
