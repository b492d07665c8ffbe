// A state holder that a test changes by hand, for a service or view that observes a Model.
import { type BehaviorSubject, defer, distinctUntilChanged, map, of } from 'rxjs';
import { Model, type ModelReader } from '../lib/model';

export class SettableModel<S extends object> extends Model<S> {
  constructor(initial: S) {
    super(initial);
  }

  set(patch: Partial<S>): void {
    this.update('set', patch);
  }
}

/**
 * `extra` as a Model reader over a subject the test drives by hand: every `next` is published,
 * equal or not, and `state` is the subject's value at each read.
 */
export function readerOver<S extends object, E extends object>(
  subject: BehaviorSubject<S>,
  extra: E,
): ModelReader<S> & E {
  return Object.defineProperties(extra, {
    state$: { value: subject.asObservable() },
    state: { get: () => subject.value },
    select: {
      value: <R>(project: (state: S) => R, equals: (a: R, b: R) => boolean = Object.is) =>
        subject.pipe(map(project), distinctUntilChanged(equals)),
    },
  }) as ModelReader<S> & E;
}

/**
 * `extra` as a Model reader over a value the test keeps in a variable, for code that reads only
 * `state`: its streams give the value at subscription and nothing after.
 */
export function valueReader<S extends object, E extends object>(get: () => S, extra: E): ModelReader<S> & E {
  return Object.defineProperties(extra, {
    state$: { value: defer(() => of(get())) },
    state: { get },
    select: { value: <R>(project: (state: S) => R) => defer(() => of(project(get()))) },
  }) as ModelReader<S> & E;
}
