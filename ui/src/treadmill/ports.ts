// What the other features use of the treadmill: its state, and the requests through which the
// treadmill service, the one guard of the belt, is asked to move it.
import type { Observable } from 'rxjs';
import type { WalkingPadStatus } from '../bridge/models';
import type { ModelReader } from '../lib/model';
import type { Units } from '../lib/units';
import type { TreadmillState } from './treadmill-service';

export type { TreadmillState } from './treadmill-service';

export type TreadmillReader = ModelReader<TreadmillState>;

export interface TreadmillRequests {
  requestTarget(speed: number): void;
  requestStart(speed: number): void;
  requestStep(direction: 'up' | 'down', units: Units, lowest: number): void;
  requestLimit(limit: number): void;
  requestStop(): void;
  resetStatistics(): Promise<void>;
}

export interface TreadmillControl extends TreadmillReader, TreadmillRequests {}

/** The WalkingPad's own status, as its device service follows it. */
export interface WalkingPadStatusSource {
  readonly state: { readonly value$: Observable<WalkingPadStatus | null> };
}

/** Whether a driver is the active one, at once, then each change. */
export interface DriverActivity {
  readonly active$: Observable<boolean>;
}
