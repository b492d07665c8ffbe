// The UI's one state holder: one value in a BehaviorSubject, changed only through the
// subclass's named update methods, observed whole (`state$`) or in parts (`select`). An update
// that changes nothing publishes nothing, so observers never see the same state twice and views
// never render for nothing.
import { BehaviorSubject, type Observable, distinctUntilChanged, map, shareReplay } from 'rxjs';
import { deepEqual } from './equal';

/** What a reader of a Model sees: the state now, each change, and parts of it. */
export interface ModelReader<S extends object> {
  readonly state$: Observable<S>;
  readonly state: S;
  select<R>(project: (state: S) => R, equals?: (a: R, b: R) => boolean): Observable<R>;
}

export abstract class Model<S extends object> implements ModelReader<S> {
  private readonly subject: BehaviorSubject<S>;
  private lastUpdateName: string | undefined;

  /** The current state at once, then each changed one. */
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
    return this.subject.pipe(
      map(project),
      distinctUntilChanged(equals),
      shareReplay({ bufferSize: 1, refCount: true }),
    );
  }

  /**
   * Lays the fields of the update called `name` over the state and publishes the result at
   * once, unless every field equals (deeply) the one it would replace. A field equal to its
   * old value keeps the old object, so selections of it stay quiet. Answers whether it published.
   */
  protected update(name: string, change: Partial<S> | ((state: S) => Partial<S>)): boolean {
    const current = this.subject.value;
    const patch = typeof change === 'function' ? change(current) : change;
    let next: S | undefined;
    for (const key of Object.keys(patch) as Array<keyof S>) {
      const value = patch[key] as S[keyof S];
      if (Object.hasOwn(current, key) && deepEqual(current[key], value)) continue;
      next ??= { ...current };
      // A defined property, not an assignment: a key from outside such as "__proto__" stays a key.
      Object.defineProperty(next, key, { value, enumerable: true, writable: true, configurable: true });
    }
    if (!next) return false;
    this.lastUpdateName = name;
    this.subject.next(next);
    return true;
  }
}
