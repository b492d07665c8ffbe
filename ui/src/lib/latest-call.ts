// One call in flight at a time; while it runs only the newest waiting value is kept, and it
// goes out when the running call ends. Older waiting values are dropped.
export class LatestCall<T> {
  private running = false;
  private waiting: { value: T } | undefined;

  constructor(
    private readonly call: (value: T) => Promise<unknown>,
    private readonly onError: (error: unknown) => void,
  ) {}

  /** A call is running or a value waits to go out. */
  get busy(): boolean {
    return this.running || this.waiting !== undefined;
  }

  send(value: T): void {
    this.waiting = { value };
    if (!this.running) void this.drain();
  }

  private async drain(): Promise<void> {
    this.running = true;
    while (this.waiting) {
      const { value } = this.waiting;
      this.waiting = undefined;
      try {
        await this.call(value);
      } catch (error) {
        this.onError(error);
      }
    }
    this.running = false;
  }
}
