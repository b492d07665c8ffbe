// Stand-ins for the game-input and statistics services where a test needs only their streams
// and setters: values in BehaviorSubjects, every call recorded.
import { BehaviorSubject, Subject, distinctUntilChanged } from 'rxjs';
import { deepEqual } from '../lib/equal';
import type { GameInputConfig, GameInputControl, SessionStats, StatsControl } from '../ws/ws-api-sources';

export class FakeGameInput implements GameInputControl {
  readonly config = new BehaviorSubject<GameInputConfig>({
    autowalkEnabled: false, compensateHmdYaw: false, speedMultiplier: 1, mode: 'VRChatOSC',
  });
  readonly centred = new Subject<void>();
  readonly calls: string[] = [];
  /** When set, centring waits for this promise. */
  centring: Promise<void> | undefined;

  get state() { return this.config.value; }
  get state$() { return this.config.asObservable(); }
  get onHmdYawCentered$() { return this.centred.asObservable(); }

  setAutowalk(enabled: boolean) {
    this.calls.push(`setAutowalk(${enabled})`);
    this.config.next({ ...this.config.value, autowalkEnabled: enabled });
  }
  setCompensateHmdYaw(enabled: boolean) {
    this.calls.push(`setCompensateHmdYaw(${enabled})`);
    this.config.next({ ...this.config.value, compensateHmdYaw: enabled });
  }
  setSpeedMultiplier(multiplier: number) {
    this.calls.push(`setSpeedMultiplier(${multiplier})`);
    this.config.next({ ...this.config.value, speedMultiplier: multiplier });
  }
  async centerHmdYaw() {
    this.calls.push('centerHmdYaw()');
    await this.centring;
    this.centred.next();
  }
}

export const NO_STATS: SessionStats = { distance: 0, steps: 0, time: 0, totalDistance: 0, totalSteps: 0 };

export class FakeStats implements StatsControl {
  readonly stats = new BehaviorSubject<SessionStats>({ ...NO_STATS });

  get state() { return this.stats.value; }
  get state$() { return this.stats.pipe(distinctUntilChanged<SessionStats>(deepEqual)); }

  /** Publishes the totals (the session's own fields follow them). */
  totals(totalSteps: number, totalDistance = 0) {
    this.stats.next({ ...this.stats.value, totalSteps, totalDistance });
  }
}
