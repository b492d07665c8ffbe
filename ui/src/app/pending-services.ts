// Stand-ins for the game-input and statistics services until they are built: the WebSocket
// API and the milestones see only the members they use. The statistics count the device's
// counters from this start on top of the stored totals; the configuration goes to the native
// loop unchanged.
import { BehaviorSubject, Subject, distinctUntilChanged } from 'rxjs';
import { commands } from '../bridge/bindings';
import { deepEqual } from '../lib/equal';
import type { StatsReports } from '../stats/stats-reports';
import type { GameInputConfig, GameInputControl, SessionStats, StatsControl } from '../ws/ws-api-sources';
import type { AppSettingsService } from '../settings/app-settings-service';

export class PendingGameInput implements GameInputControl {
  private readonly config = new BehaviorSubject<GameInputConfig>({
    autowalkEnabled: false, compensateHmdYaw: false, speedMultiplier: 1, mode: 'VRChatOSC',
  });
  private readonly centred = new Subject<void>();

  get currentConfig() { return this.config.value; }
  get config$() { return this.config.asObservable(); }
  get onHmdYawCentered$() { return this.centred.asObservable(); }

  setAutowalk(enabled: boolean) {
    this.publish({ autowalkEnabled: enabled });
    void commands.gameInputSetAutowalk(enabled).catch(() => undefined);
    if (enabled) void this.centerHmdYaw().catch(() => undefined);
  }
  setCompensateHmdYaw(enabled: boolean) {
    this.publish({ compensateHmdYaw: enabled });
    void commands.gameInputCompensateHmdYaw(enabled).catch(() => undefined);
  }
  setSpeedMultiplier(multiplier: number) {
    this.publish({ speedMultiplier: multiplier });
    void commands.gameInputSetSpeedMultiplier(multiplier).catch(() => undefined);
  }
  async centerHmdYaw() {
    await commands.gameInputCenterHmdYaw();
    this.centred.next();
  }

  private publish(patch: Partial<GameInputConfig>) {
    this.config.next({ ...this.config.value, ...patch });
  }
}

export class PendingStats implements StatsReports, StatsControl {
  private readonly subject: BehaviorSubject<SessionStats>;
  /** One entry per stretch in which a device counter only rose. */
  private stepFrames = [0];
  private distanceFrames = [0];

  constructor(private readonly settings: Pick<AppSettingsService, 'settingsSync' | 'updateSettings'>) {
    this.subject = new BehaviorSubject(this.compute());
  }

  get currentSessionStats() { return this.subject.value; }
  get sessionStats() { return this.subject.pipe(distinctUntilChanged<SessionStats>(deepEqual)); }

  async init(): Promise<void> {
    this.subject.next(this.compute());
  }

  async reportSpeed(): Promise<void> {}
  async reportDistance(distance: number): Promise<void> {
    this.distanceFrames = follow(this.distanceFrames, distance);
    this.subject.next(this.compute());
  }
  async reportSteps(steps: number): Promise<void> {
    this.stepFrames = follow(this.stepFrames, steps);
    this.subject.next(this.compute());
  }

  async resetStats(): Promise<void> {
    this.stepFrames = [0];
    this.distanceFrames = [0];
    this.settings.updateSettings({ stats_steps: 0, stats_distance: 0 });
    this.subject.next(this.compute());
  }

  private compute(): SessionStats {
    const steps = sum(this.stepFrames);
    const distance = sum(this.distanceFrames);
    const { stats_steps, stats_distance } = this.settings.settingsSync;
    return { distance, steps, time: 0, totalDistance: stats_distance + distance, totalSteps: stats_steps + steps };
  }
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
const follow = (frames: number[], value: number) =>
  value < frames[frames.length - 1] ? [...frames, value] : [...frames.slice(0, -1), value];
