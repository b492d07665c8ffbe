// The pages the main window loads one after the other over one fake native side. A page lost with
// its web process runs nothing more and hears nothing more: its timers end, its calls to the
// native side go nowhere and are never answered (nor are the calls it made before), and its
// callbacks for native events are no longer called. The native side (the command handlers and
// the simulated treadmills behind them) belongs to no page and goes on.
//
// Which page runs is followed through the code that runs: a page's timer callbacks and event
// callbacks run as that page, command handlers and the native side's own timers as the native
// side, and everything else (a test's requests, promise continuations) as the page loaded now.
// A test runs what it does to the simulated treadmills through `asNative`.
/** A page by its number, or the native side. */
type Owner = number | 'native';

type TimerKind = 'timeout' | 'interval';
type TimerId = ReturnType<typeof setTimeout>;

interface Clock {
  setTimeout: typeof setTimeout;
  setInterval: typeof setInterval;
  clearTimeout: typeof clearTimeout;
  clearInterval: typeof clearInterval;
}

/** Never settles: a lost page's calls. */
const NEVER = new Promise<never>(() => {});

export class PageLives {
  /** The page loaded now; undefined between a loss and the next load. */
  private current: number | undefined = 1;
  private pages = 1;
  /** Who runs now; undefined: the page loaded now. */
  private running: Owner | undefined;
  /** The live timers of the pages, by id. */
  private readonly timers = new Map<TimerId, { page: number; kind: TimerKind }>();
  private readonly clock: Clock;

  /**
   * Puts itself between the pages and the fake native side (installed already), and between the
   * code and the clock (faked already) until `uninstall`. `refuse` answers a call the native side
   * refuses with a code of its own, before its handler: undefined lets it through.
   */
  constructor(
    private readonly refuse: (cmd: string, args: Record<string, unknown>) => string | undefined = () => undefined,
  ) {
    const scope = globalThis as unknown as Clock & { window: { __QUELMO_IPC__: QuelmoIpc } };
    this.clock = {
      setTimeout: scope.setTimeout,
      setInterval: scope.setInterval,
      clearTimeout: scope.clearTimeout,
      clearInterval: scope.clearInterval,
    };
    scope.setTimeout = ((handler: () => void, ms?: number, ...args: unknown[]) =>
      this.timer('timeout', handler, ms, args)) as typeof setTimeout;
    scope.setInterval = ((handler: () => void, ms?: number, ...args: unknown[]) =>
      this.timer('interval', handler, ms, args)) as typeof setInterval;
    scope.clearTimeout = ((id: TimerId) => this.clear(id, 'timeout')) as typeof clearTimeout;
    scope.clearInterval = ((id: TimerId) => this.clear(id, 'interval')) as typeof clearInterval;
    const bridge = scope.window.__QUELMO_IPC__;
    scope.window.__QUELMO_IPC__ = {
      get label() {
        return bridge.label;
      },
      get logLevel() {
        return bridge.logLevel;
      },
      os: bridge.os,
      invoke: (cmd, args) => {
        const page = this.owner();
        if (page === undefined) return NEVER;
        const code = this.refuse(cmd, (args ?? {}) as Record<string, unknown>);
        const answer = code !== undefined ? Promise.reject(code) : this.asNative(() => bridge.invoke(cmd, args));
        if (page === 'native') return answer;
        return answer.then(
          (value) => (this.alive(page) ? value : NEVER),
          (error: unknown) => (this.alive(page) ? Promise.reject(error) : NEVER),
        );
      },
      on: (event, callback) => {
        const page = this.owner();
        return bridge.on(event, (e) => {
          if (page === 'native') callback(e);
          else if (page !== undefined && this.alive(page)) this.within(page, () => callback(e));
        });
      },
      off: (event, id) => bridge.off(event, id),
    };
  }

  /** The page loaded now; undefined while none is. */
  get page(): number | undefined {
    return this.current;
  }

  /** Runs `work` as the native side: the timers it sets outlive every page. */
  asNative<T>(work: () => T): T {
    return this.within('native', work);
  }

  /** The page loaded now dies with its web process. */
  lose(): void {
    const lost = this.current;
    this.current = undefined;
    for (const [id, timer] of [...this.timers]) {
      if (timer.page !== lost) continue;
      this.timers.delete(id);
      if (timer.kind === 'timeout') this.clock.clearTimeout(id);
      else this.clock.clearInterval(id);
    }
  }

  /** A new page loads: the code from now on runs as it. */
  load(): number {
    this.current = ++this.pages;
    return this.current;
  }

  /** Gives the clock back as it was. */
  uninstall(): void {
    Object.assign(globalThis, this.clock);
    this.timers.clear();
  }

  private owner(): Owner | undefined {
    return this.running ?? this.current;
  }

  private alive(page: number): boolean {
    return page === this.current;
  }

  private within<T>(owner: Owner, work: () => T): T {
    const before = this.running;
    this.running = owner;
    try {
      return work();
    } finally {
      this.running = before;
    }
  }

  private timer(kind: TimerKind, handler: () => void, ms: number | undefined, args: unknown[]): TimerId {
    const owner = this.owner();
    const run = () => {
      if (kind === 'timeout') this.timers.delete(id);
      if (owner === undefined || (owner !== 'native' && !this.alive(owner))) return;
      this.within(owner, () => (handler as (...a: unknown[]) => void)(...args));
    };
    const id = kind === 'timeout' ? this.clock.setTimeout(run, ms) : this.clock.setInterval(run, ms);
    if (typeof owner === 'number') this.timers.set(id, { page: owner, kind });
    return id;
  }

  private clear(id: TimerId | undefined, kind: TimerKind): void {
    if (id === undefined) return;
    this.timers.delete(id);
    if (kind === 'timeout') this.clock.clearTimeout(id);
    else this.clock.clearInterval(id);
  }
}
