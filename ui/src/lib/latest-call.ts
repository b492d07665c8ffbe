// One call in flight at a time; while it runs only the newest waiting value is kept, and it
// goes out when the running call ends. Older waiting values are dropped, and so is the waiting
// value on `drop`. Each `send` answers the call's result, or undefined when its value was
// dropped or its call failed.
export class LatestCall<T, R = unknown> {
  private running = false;
  private waiting: { value: T; settle: (result: R | undefined) => void } | undefined;

  constructor(
    private readonly call: (value: T) => Promise<R>,
    private readonly onError: (error: unknown) => void,
  ) {}

  /** A call is running or a value waits to go out. */
  get busy(): boolean {
    return this.running || this.waiting !== undefined;
  }

  send(value: T): Promise<R | undefined> {
    this.waiting?.settle(undefined);
    const result = new Promise<R | undefined>((settle) => {
      this.waiting = { value, settle };
    });
    if (!this.running) void this.drain();
    return result;
  }

  /** Drops the waiting value, if any; a running call goes on. */
  drop(): void {
    this.waiting?.settle(undefined);
    this.waiting = undefined;
  }

  private async drain(): Promise<void> {
    this.running = true;
    while (this.waiting) {
      const { value, settle } = this.waiting;
      this.waiting = undefined;
      try {
        settle(await this.call(value));
      } catch (error) {
        this.onError(error);
        settle(undefined);
      }
    }
    this.running = false;
  }
}
