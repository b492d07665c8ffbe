// Binds a stream to a Lit element: subscribes while the element is connected, keeps the
// latest value and asks the element to render again only when the value changed. The stream
// may be given as a function, called when the element connects (after its services resolved).
import type { ReactiveController, ReactiveControllerHost } from 'lit';
import type { Observable, Subscription } from 'rxjs';

export class StreamController<T> implements ReactiveController {
  private subscription: Subscription | undefined;
  private latest: T;

  constructor(
    private readonly host: ReactiveControllerHost,
    private readonly source: Observable<T> | (() => Observable<T>),
    initial: T,
  ) {
    this.latest = initial;
    host.addController(this);
  }

  /** The latest value the stream gave (the initial value until it gives one). */
  get value(): T {
    return this.latest;
  }

  hostConnected(): void {
    if (this.subscription) return;
    const source = typeof this.source === 'function' ? this.source() : this.source;
    this.subscription = source.subscribe((value) => {
      if (Object.is(value, this.latest)) return;
      this.latest = value;
      this.host.requestUpdate();
    });
  }

  hostDisconnected(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
  }
}
