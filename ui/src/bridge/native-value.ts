// Holders that keep a native value current in the UI: read once through the getter command,
// then follow the event that reports each new value.
import { BehaviorSubject, type Observable, Subject, takeUntil } from 'rxjs';
import type { EventAccessor } from './bindings';
import type { UnlistenFn } from './ipc';

export class NativeValue<T> {
  private readonly subject: BehaviorSubject<T | null>;
  private initialized = false;
  private disposed = false;
  private unsubscribe: UnlistenFn | undefined;

  constructor(
    private readonly getter: () => Promise<T>,
    private readonly event: EventAccessor<T>,
    initial: T | null = null,
    readonly logTag: string | null = null,
  ) {
    this.subject = new BehaviorSubject<T | null>(initial);
  }

  get value(): T | null {
    return this.subject.value;
  }

  /** The held value at once, then every new one (equal ones too). */
  get value$(): Observable<T | null> {
    return this.subject.asObservable();
  }

  /**
   * Starts following: subscribes to the event first, then reads the getter, then applies the
   * events that arrived meanwhile, so a change reported during the read is not lost. A
   * second call returns at once; after a failure a later call tries again.
   */
  async init(): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;
    let early: Array<T | null> | undefined = [];
    try {
      this.unsubscribe = await this.event.listen((e) => {
        const payload = e.payload ?? null;
        if (early) early.push(payload);
        else this.subject.next(payload);
      });
      this.subject.next(await this.getter());
      for (const payload of early) this.subject.next(payload);
      early = undefined;
    } catch (error) {
      early = undefined;
      this.unsubscribe?.();
      this.unsubscribe = undefined;
      this.initialized = false;
      throw error;
    }
  }

  /** Reads the getter again and publishes its answer. */
  async fetch(): Promise<void> {
    this.subject.next(await this.getter());
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.unsubscribe?.();
    this.unsubscribe = undefined;
    this.subject.complete();
  }
}

/** A holder whose value is a mapping of another holder's; its value can also be written. */
export class DerivedNativeValue<S, T> {
  private readonly subject: BehaviorSubject<T | null>;
  private readonly disposing = new Subject<void>();
  private initialized = false;
  private disposed = false;

  constructor(
    readonly sourceValue: NativeValue<S>,
    derive: (value: S) => T,
    initial: T | null = null,
  ) {
    this.subject = new BehaviorSubject<T | null>(initial);
    sourceValue.value$
      .pipe(takeUntil(this.disposing))
      .subscribe((v) => this.subject.next(v === null ? null : derive(v)));
  }

  get value(): T | null {
    return this.subject.value;
  }

  /** Publishes `value` at once; the next source value replaces it. */
  set value(value: T | null) {
    if (!this.disposed) this.subject.next(value);
  }

  get value$(): Observable<T | null> {
    return this.subject.asObservable();
  }

  get onDispose$(): Observable<void> {
    return this.disposing.asObservable();
  }

  /** Initialises the source; after a failure a later call tries again. */
  async init(): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;
    try {
      await this.sourceValue.init();
    } catch (error) {
      this.initialized = false;
      throw error;
    }
  }

  async fetch(): Promise<void> {
    if (!this.disposed) await this.sourceValue.fetch();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.sourceValue.dispose();
    this.subject.complete();
    this.disposing.next();
    this.disposing.complete();
  }
}
