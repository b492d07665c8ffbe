// What the API reads and changes of the treadmill, game-input and statistics services.
import type { Observable } from 'rxjs';
import type { InputMode } from '../bridge/models';
import type { TreadmillDriver } from '../treadmill/driver';
import type { TreadmillState } from '../treadmill/treadmill-service';

export interface GameInputConfig {
  autowalkEnabled: boolean;
  compensateHmdYaw: boolean;
  speedMultiplier: number;
  mode: InputMode;
}

/** The published statistics; distances in metres, times in milliseconds. */
export interface SessionStats {
  distance: number;
  steps: number;
  time: number;
  totalDistance: number;
  totalSteps: number;
}

export interface TreadmillControl {
  readonly currentState: TreadmillState;
  readonly state$: Observable<TreadmillState>;
  readonly activeDriver: TreadmillDriver | null;
  setDriver(driver: TreadmillDriver | null): void;
  setTargetSpeed(speed: number): void;
  setSpeedLimit(limit: number): void;
}

export interface GameInputControl {
  readonly currentConfig: GameInputConfig;
  readonly config$: Observable<GameInputConfig>;
  /** Fires after each completed yaw centring, whoever asked for it; no replay. */
  readonly onHmdYawCentered$: Observable<void>;
  setAutowalk(enabled: boolean): void;
  setCompensateHmdYaw(enabled: boolean): void;
  setSpeedMultiplier(multiplier: number): void;
  centerHmdYaw(): Promise<void>;
}

export interface StatsControl {
  readonly currentSessionStats: SessionStats;
  /** The current value at once, then each different one. */
  readonly sessionStats$: Observable<SessionStats>;
  resetStats(): Promise<void>;
}

export interface WsApiSources {
  treadmill: TreadmillControl;
  gameInput: GameInputControl;
  stats: StatsControl;
}
