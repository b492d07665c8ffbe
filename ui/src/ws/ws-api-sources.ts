// What the API reads and changes of the treadmill, game-input and statistics services.
import type { Observable } from 'rxjs';
import type { TreadmillService } from '../treadmill/treadmill-service';

// The services' own record types: the API maps them, it does not keep copies.
export type { GameInputConfig } from '../game_input/game-input-service';
export type { SessionStats } from '../stats/stats-service';
import type { GameInputConfig } from '../game_input/game-input-service';
import type { SessionStats } from '../stats/stats-service';

/** The belt moves only through the treadmill service's requests. */
export type TreadmillControl = Pick<TreadmillService, 'state' | 'state$' | 'requestTarget' | 'requestLimit'
  | 'resetStatistics'>;

export interface GameInputControl {
  readonly state: GameInputConfig;
  readonly state$: Observable<GameInputConfig>;
  /** Fires after each completed yaw centring, whoever asked for it; no replay. */
  readonly onHmdYawCentered$: Observable<void>;
  setAutowalk(enabled: boolean): void;
  setCompensateHmdYaw(enabled: boolean): void;
  setSpeedMultiplier(multiplier: number): void;
  centerHmdYaw(): Promise<void>;
}

export interface StatsControl {
  readonly state: SessionStats;
  /** The current value at once, then each different one. */
  readonly state$: Observable<SessionStats>;
}

export interface WsApiSources {
  treadmill: TreadmillControl;
  gameInput: GameInputControl;
  stats: StatsControl;
}
