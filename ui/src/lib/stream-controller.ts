// Binds a stream to a Lit element: subscribes while the element is connected, keeps the
// latest value and asks the element to render again for each new one.
import type { ReactiveController, ReactiveControllerHost } from 'lit';
import type { Observable, Subscription } from 'rxjs';

export class StreamController<T> implements ReactiveController {
  private subscription: Subscription | undefined;
  private latest: T;

  constructor(
    private readonly host: ReactiveControllerHost,
    private readonly source: Observable<T>,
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
    this.subscription ??= this.source.subscribe((value) => {
      this.latest = value;
      this.host.requestUpdate();
    });
  }

  hostDisconnected(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
  }
}
