// How an element reaches the services of its window without importing them: it asks up the
// tree with a composed event, and the nearest provider (app-root, holding the composition
// root; a test's wrapper element) answers. Views stay free of module-level singletons, and a
// test mounts a view under a provider of stand-ins.
import type { ReactiveController, ReactiveControllerHost } from 'lit';

const REQUEST = 'quelmo-service-request';

class ServiceRequest extends Event {
  services: object | undefined;
  constructor() {
    super(REQUEST, { bubbles: true, composed: true });
  }
}

/** Answers the service requests of every element below `host`. Returns the undo. */
export function provideServices(host: EventTarget, services: object): () => void {
  const answer = (event: Event) => {
    event.stopPropagation();
    (event as ServiceRequest).services = services;
  };
  host.addEventListener(REQUEST, answer);
  return () => host.removeEventListener(REQUEST, answer);
}

/** The services of the nearest provider above a connected element; throws when there is none. */
export function resolveServices<S extends object>(element: Element): S {
  const request = new ServiceRequest();
  element.dispatchEvent(request);
  if (!request.services) throw new Error(`<${element.localName}> found no service provider above it`);
  return request.services as S;
}

/**
 * Gives an element its services once it is connected (before the controllers added after this
 * one connect), so `StreamController`s can select from them.
 */
export class ServiceController<S extends object> implements ReactiveController {
  private resolved: S | undefined;

  constructor(private readonly host: ReactiveControllerHost & Element) {
    host.addController(this);
  }

  get services(): S {
    if (!this.resolved) throw new Error(`<${this.host.localName}> used its services before it was connected`);
    return this.resolved;
  }

  hostConnected(): void {
    this.resolved ??= resolveServices<S>(this.host);
  }
}
