// The base of the UI's state holders: one value in a BehaviorSubject, changed only through
// the subclass's named update methods, observed whole (`state$`) or in parts (`select`).
import { BehaviorSubject, type Observable, distinctUntilChanged, map, shareReplay } from 'rxjs';

export abstract class Model<S extends object> {
  private readonly subject: BehaviorSubject<S>;
  private lastUpdateName: string | undefined;

  /** Every state, the current one first. */
  readonly state$: Observable<S>;

  protected constructor(initial: S) {
    this.subject = new BehaviorSubject(initial);
    this.state$ = this.subject.asObservable();
  }

  /** The current state, read without waiting. */
  get state(): S {
    return this.subject.value;
  }

  /** The name of the update that made the current state (undefined for the initial one). */
  get lastUpdate(): string | undefined {
    return this.lastUpdateName;
  }

  /**
   * A part of the state: its current value at once, then each change (compared with
   * `equals`, identity by default). Observers share one subscription to the state.
   */
  select<R>(project: (state: S) => R, equals: (a: R, b: R) => boolean = Object.is): Observable<R> {
    return this.subject.pipe(map(project), distinctUntilChanged(equals), shareReplay({ bufferSize: 1, refCount: true }));
  }

  /** Publishes a new state made by the update called `name`; observers see it at once. */
  protected update(name: string, change: Partial<S> | ((state: S) => Partial<S>)): void {
    const current = this.subject.value;
    const patch = typeof change === 'function' ? change(current) : change;
    this.lastUpdateName = name;
    this.subject.next({ ...current, ...patch });
  }
}
