// Pushes the API's four event types to subscribed clients. A state payload equal to the last one
// seen is dropped, the rest is held to one per 200 ms (the first at once, the last of a window
// when it closes), so a client sees the state a burst ended with.
import { type Observable, Subscription, asyncScheduler, distinctUntilChanged, map, throttleTime } from 'rxjs';
import { deepEqual } from '../lib/equal';
import { WsApiEventMapper } from './ws-api-event-mapper';
import type { WsApiEventType } from './ws-api-protocol';
import type { WsApiSources } from './ws-api-sources';

export const PUSH_THROTTLE_MS = 200;

export interface WsApiPushTarget {
  readonly sources: WsApiSources;
  emitEvent(event: WsApiEventType, payload: object): void;
}

export class WsApiEventEmitter {
  private readonly subscriptions = new Subscription();

  constructor(private readonly ws: WsApiPushTarget) {}

  async init(): Promise<void> {
    const { treadmill, gameInput, stats } = this.ws.sources;
    this.handleStateEvents(
      'TreadmillStateUpdated',
      treadmill.state$,
      WsApiEventMapper.mapTreadmillStateToWSUpdateEvent,
    );
    this.handleStateEvents(
      'AutoWalkSettingsUpdated',
      gameInput.state$,
      WsApiEventMapper.mapGameInputConfigToWSUpdateEvent,
    );
    this.subscriptions.add(gameInput.onHmdYawCentered$.subscribe(() => this.ws.emitEvent('YawLockCentered', {})));
    this.handleStateEvents('StatisticsUpdated', stats.state$, WsApiEventMapper.mapSessionStatsToWSUpdateEvent);
  }

  private handleStateEvents<T>(event: WsApiEventType, source$: Observable<T>, toPayload: (value: T) => object): void {
    this.subscriptions.add(
      source$
        .pipe(
          map(toPayload),
          distinctUntilChanged<object>(deepEqual),
          throttleTime(PUSH_THROTTLE_MS, asyncScheduler, { leading: true, trailing: true }),
        )
        .subscribe((payload) => this.ws.emitEvent(event, payload)),
    );
  }
}
