// Stand-ins for the game-input and statistics services where a test needs only their state and
// setters: the state in a Model, every call recorded.
import { Subject } from 'rxjs';
import type { InputMode } from '../bridge/models';
import { heldMultiplier } from '../game_input/game-input-service';
import type { GameInputConfig, GameInputControl } from '../game_input/ports';
import type { SessionStats, StatsReader } from '../stats/ports';
import { SettableModel } from './settable-model';

export class FakeGameInput extends SettableModel<GameInputConfig> implements GameInputControl {
  readonly centred = new Subject<void>();
  readonly calls: string[] = [];
  /** When set, centring waits for this promise. */
  centring: Promise<void> | undefined;

  constructor() {
    super({ autowalkEnabled: false, compensateHmdYaw: false, speedMultiplier: 1, mode: 'VRChatOSC' });
  }

  get onHmdYawCentered$() {
    return this.centred.asObservable();
  }

  setAutowalk(enabled: boolean) {
    this.calls.push(`setAutowalk(${enabled})`);
    this.set({ autowalkEnabled: enabled });
  }
  setCompensateHmdYaw(enabled: boolean) {
    this.calls.push(`setCompensateHmdYaw(${enabled})`);
    this.set({ compensateHmdYaw: enabled });
  }
  setSpeedMultiplier(multiplier: number) {
    this.calls.push(`setSpeedMultiplier(${multiplier})`);
    this.set({ speedMultiplier: heldMultiplier(multiplier) });
  }
  async setInputMode(mode: InputMode) {
    this.calls.push(`setInputMode(${mode})`);
    this.set({ mode });
  }
  async centerHmdYaw() {
    this.calls.push('centerHmdYaw()');
    await this.centring;
    this.centred.next();
  }
}

export const NO_STATS: SessionStats = { distance: 0, steps: 0, time: 0, totalDistance: 0, totalSteps: 0 };

export class FakeStats extends SettableModel<SessionStats> implements StatsReader {
  constructor() {
    super({ ...NO_STATS });
  }

  /** Publishes the totals (the session's own fields follow them). */
  totals(totalSteps: number, totalDistance = 0) {
    this.set({ totalSteps, totalDistance });
  }
}
