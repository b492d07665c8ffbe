// What the other features use of game input: its configuration and the changes the panel, OSC
// and the API ask for.
import type { Observable } from 'rxjs';
import type { InputMode } from '../bridge/models';
import type { ModelReader } from '../lib/model';
import type { GameInputConfig } from './game-input-service';

export type { GameInputConfig } from './game-input-service';

export interface GameInputControl extends ModelReader<GameInputConfig> {
  /** Fires after each completed yaw centring, whoever asked for it; no replay. */
  readonly onHmdYawCentered$: Observable<void>;
  setAutowalk(enabled: boolean): void;
  setCompensateHmdYaw(enabled: boolean): void;
  setSpeedMultiplier(multiplier: number): void;
  setInputMode(mode: InputMode): Promise<void>;
  centerHmdYaw(): Promise<void>;
}
