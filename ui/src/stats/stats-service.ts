// Walking statistics: the running session, counted from the treadmill's reports, and the
// lifetime totals in the settings. The session reaches the totals when it ends (quit, reset, a
// session restored after a crash); until then a recovery file keeps it, rewritten every 10 s.
// The file goes only once a settings save holding the session's totals has reached the disk.
import type { AppDataFiles } from '../bridge/app-data-files';
import type { SettingsStore } from '../settings/ports';
import { deepEqual } from '../lib/equal';
import { errorText } from '../lib/errors';
import { logWarn } from '../bridge/log';
import { Model } from '../lib/model';
import type { QuitHooks } from '../lib/quit-hooks';
import type { StatsReports } from './stats-reports';
import {
  RECOVERY_FILE_NAME,
  RECOVERY_NEW_FILE_NAME,
  type StatsSession,
  copySession,
  joinSessions,
  newSession,
  parseRecoveryFile,
  recoveryFileText,
  sum,
} from './stats-session';

export interface SessionStats {
  /** Metres */
  distance: number;
  steps: number;
  /** Milliseconds of running time */
  time: number;
  totalDistance: number;
  totalSteps: number;
}

export const STATS_REFRESH_MS = 1000;
export const RECOVERY_CHECK_MS = 10_000;
export const STATS_QUIT_TASK = 'STATS_STOP_SESSION';

const NO_STATS: SessionStats = Object.freeze({ distance: 0, steps: 0, time: 0, totalDistance: 0, totalSteps: 0 });
/** Past 2^53 mm a double holds no finer step than a millimetre anyway, and scaling could overflow. */
const MILLIMETRE_GRID_END = 2 ** 53 / 1000;
/**
 * A distance in whole millimetres. Counters are floored to millimetres when reported, but sums
 * and differences of binary numbers land a hair beside them (2.5 + 2.624 = 5.1240000000000006),
 * and every distance shown, stored or sent has at most three decimals. The hair is far below
 * half a millimetre, so the nearest millimetre is the one meant.
 */
function millimetres(metres: number): number {
  return Math.abs(metres) < MILLIMETRE_GRID_END ? Math.round(metres * 1000) / 1000 : metres;
}

/** Before the first check: unequal to every copy, so the first check always acts. */
const NOT_CHECKED = Symbol('not checked');

/** Per counter kind: a device counter value, or none. */
interface Counters {
  distance: number | null;
  steps: number | null;
}

/** Ended sessions whose totals no save has yet brought to the disk; the recovery file keeps them. */
interface UnsavedEnding {
  session: StatsSession;
  distance: number;
  steps: number;
}

export class StatsService extends Model<SessionStats> implements StatsReports {
  private currentSession: StatsSession | null = null;
  /**
   * Per kind, the device counter where the last ended session (a reset's, or one restored from
   * the recovery file) left it, until the next session's first count shows what the device did
   * since. A counter that went on from there is counted from that value on: the session gets
   * a frame of minus that value, so its sum, in the recovery file too, is the walk since. A
   * counter below it started again (a treadmill that resets its counters on connect, or at a
   * standstill): all of it is the new walk.
   */
  private endedAt: Counters = { distance: null, steps: null };
  private unsaved: UnsavedEnding | null = null;
  private previousCopy: StatsSession | null | typeof NOT_CHECKED = NOT_CHECKED;
  /** Every operation on the recovery file, and every ending's save, one after the other. */
  private fileWork: Promise<void> = Promise.resolve();

  constructor(
    private readonly settings: SettingsStore,
    private readonly quit: QuitHooks,
    private readonly files: AppDataFiles,
  ) {
    super({ ...NO_STATS });
  }

  async init(): Promise<void> {
    await this.restoreRecoverySession();
    this.updateSessionStats();
    setInterval(() => this.updateSessionStats(), STATS_REFRESH_MS);
    this.quit.onAppQuit(STATS_QUIT_TASK, () => this.stopAtQuit(), 10);
    setInterval(() => this.handleSessionRecovery(), RECOVERY_CHECK_MS);
  }

  async reportSpeed(speed: number): Promise<void> {
    const v = Math.floor(speed * 10) / 10;
    // Not a number, or not forward: standing still.
    if (!(v > 0)) this.pauseSession();
    else this.resumeSession();
  }

  async reportDistance(distance: number): Promise<void> {
    if (!Number.isFinite(distance)) return;
    this.countFrame('distance', Math.floor(distance * 1000) / 1000);
  }

  async reportSteps(steps: number): Promise<void> {
    if (!Number.isFinite(steps)) return;
    this.countFrame('steps', steps);
  }

  async resetStats(): Promise<void> {
    const session = this.currentSession;
    // A session that has counted a kind holds the device counter in its last frame; one that
    // has not leaves the counter where the ending before it did.
    if (session) {
      this.endedAt = {
        distance: this.endedAt.distance ?? session.distanceFrames.at(-1) ?? null,
        steps: this.endedAt.steps ?? session.stepFrames.at(-1) ?? null,
      };
    }
    await this.stopSession();
    this.settings.updateSettings({ stats_distance: 0, stats_steps: 0 });
    // The reset zeroes what an unsaved ending added: the recovery file now only waits for a save.
    if (this.unsaved)
      this.unsaved = { session: { distanceFrames: [], stepFrames: [], timeFrames: [] }, distance: 0, steps: 0 };
    this.updateSessionStats();
  }

  /**
   * Ends the running session: its distance and steps go into the totals, the settings are
   * saved, and only when that save succeeded is the recovery file removed.
   */
  async stopSession(): Promise<void> {
    const session = this.currentSession;
    if (session) {
      this.resumeSession();
      const stats = this.updateSessionStats();
      const totals = this.settings.state;
      this.settings.updateSettings({
        stats_distance: millimetres(totals.stats_distance + stats.distance),
        stats_steps: totals.stats_steps + stats.steps,
      });
      this.currentSession = null;
      this.updateSessionStats();
      const ended = copySession(session);
      const last = ended.timeFrames.at(-1);
      if (last && last.end === undefined) last.end = Date.now();
      this.unsaved = {
        session: this.unsaved ? joinSessions(this.unsaved.session, ended) : ended,
        distance: millimetres((this.unsaved?.distance ?? 0) + stats.distance),
        steps: (this.unsaved?.steps ?? 0) + stats.steps,
      };
    }
    await this.onFile(async () => {
      if (await this.settleUnsaved()) await this.disposeRecoverySession();
    });
  }

  /** Computes the statistics, publishes them when they changed, and returns them. */
  updateSessionStats(): SessionStats {
    const session = this.currentSession;
    const now = Date.now();
    const distance = session ? millimetres(Math.max(sum(session.distanceFrames), 0)) : 0;
    const steps = session ? Math.max(sum(session.stepFrames), 0) : 0;
    const time = session ? sum(session.timeFrames.map((f) => (f.end ?? now) - f.start)) : 0;
    const totals = this.settings.state;
    const stats = {
      distance,
      steps,
      time,
      totalDistance: millimetres(totals.stats_distance + distance),
      totalSteps: totals.stats_steps + steps,
    };
    this.update('computed', stats);
    return stats;
  }

  private pauseSession(): void {
    const last = this.currentSession?.timeFrames.at(-1);
    if (!last || last.end !== undefined) return;
    last.end = Date.now();
    this.updateSessionStats();
  }

  private resumeSession(): void {
    if (!this.currentSession) {
      this.currentSession = newSession(Date.now());
      this.updateSessionStats();
    }
    const frames = this.currentSession.timeFrames;
    const last = frames.at(-1);
    if (!last || last.end === undefined) return;
    frames.push({ start: Date.now() });
    this.updateSessionStats();
  }

  private countFrame(kind: 'distance' | 'steps', value: number): void {
    if (!this.currentSession) return;
    const frames = kind === 'distance' ? this.currentSession.distanceFrames : this.currentSession.stepFrames;
    const endedAt = this.endedAt[kind];
    if (endedAt !== null) {
      this.endedAt = { ...this.endedAt, [kind]: null };
      // The counter went on from where the last session ended: the walk since counts from there.
      if (endedAt > 0 && value >= endedAt) frames.splice(frames.length - 1, 0, -endedAt);
    }
    const last = frames.at(-1);
    if (last === undefined || value < last) {
      // The device counter started again: a new frame.
      frames.push(value);
    } else if (value > last) {
      // A rising counter is walking, whatever the last speed said.
      this.resumeSession();
      frames[frames.length - 1] = value;
    }
    this.updateSessionStats();
  }

  private async stopAtQuit(): Promise<boolean> {
    await this.stopSession();
    await this.onFile(async () => {
      const unsaved = this.unsaved;
      if (!unsaved) return;
      // The totals could not be saved: they are taken back, so that a later save cannot count
      // the session a second time, and the session stays (paused) in the recovery file, which
      // the next start adds.
      const totals = this.settings.state;
      this.settings.updateSettings({
        stats_distance: millimetres(totals.stats_distance - unsaved.distance),
        stats_steps: totals.stats_steps - unsaved.steps,
      });
      this.unsaved = null;
      if (unsaved.session.timeFrames.length > 0 || unsaved.session.distanceFrames.length > 0) {
        this.currentSession = this.currentSession
          ? joinSessions(unsaved.session, this.currentSession)
          : unsaved.session;
        this.pauseSession();
        await this.writeRecoveryFile(this.currentSession);
      }
      this.updateSessionStats();
    });
    return true;
  }

  /** True when nothing is owed, or a save now brought the owed totals to the disk. */
  private async settleUnsaved(): Promise<boolean> {
    const owed = this.unsaved;
    if (!owed) return true;
    const saved = await this.settings.saveSettings();
    if (!saved) {
      await logWarn('The walking session stays in the recovery file until the settings can be saved');
      return false;
    }
    // Endings after the save began are not in it.
    if (this.unsaved === owed) this.unsaved = null;
    return true;
  }

  private handleSessionRecovery(): void {
    const copy = this.currentSession ? copySession(this.currentSession) : null;
    if (!this.unsaved && this.previousCopy !== NOT_CHECKED && deepEqual(copy, this.previousCopy)) return;
    // Only while a close request's tasks run: a cancelled close lets the next check act.
    if (this.quit.quitting) return;
    this.previousCopy = copy;
    void this.onFile(async () => {
      try {
        await this.files.createFolder();
      } catch (error) {
        await logWarn(`Could not write session recovery file: ${errorText(error)}`);
        this.previousCopy = NOT_CHECKED;
        return;
      }
      if (this.quit.quitting) {
        this.previousCopy = NOT_CHECKED;
        return;
      }
      if (!(await this.settleUnsaved())) {
        const owed = this.unsaved!.session;
        await this.writeRecoveryFile(copy ? joinSessions(owed, copy) : owed);
      } else if (copy) {
        await this.writeRecoveryFile(copy);
      } else {
        await this.disposeRecoverySession();
      }
    });
  }

  /** Runs `work` after every earlier file operation; a failure is logged, never passed on. */
  private onFile(work: () => Promise<void>): Promise<void> {
    const next = this.fileWork.then(work).catch((error: unknown) => {
      void logWarn(`Session recovery file: ${errorText(error)}`);
    });
    this.fileWork = next;
    return next;
  }

  private async writeRecoveryFile(session: StatsSession): Promise<void> {
    try {
      await this.files.createFolder();
      await this.files.writeText(RECOVERY_NEW_FILE_NAME, recoveryFileText(session));
      await this.files.rename(RECOVERY_NEW_FILE_NAME, RECOVERY_FILE_NAME);
    } catch (error) {
      await logWarn(`Could not write session recovery file: ${errorText(error)}`);
      this.previousCopy = NOT_CHECKED;
    }
  }

  private async disposeRecoverySession(): Promise<void> {
    try {
      if (await this.files.exists(RECOVERY_FILE_NAME)) await this.files.remove(RECOVERY_FILE_NAME);
    } catch (error) {
      await logWarn(`Could not remove session recovery file: ${errorText(error)}`);
    }
  }

  private async restoreRecoverySession(): Promise<void> {
    let session: StatsSession;
    try {
      if (!(await this.files.exists(RECOVERY_FILE_NAME))) return;
      session = parseRecoveryFile(await this.files.readText(RECOVERY_FILE_NAME));
    } catch (error) {
      await logWarn(`Could not restore session recovery file: ${errorText(error)}`);
      return;
    }
    this.currentSession = session;
    this.updateSessionStats();
    await this.stopSession();
    // A device that walked on while the app was down (a WalkingPad does; an FTMS treadmill's
    // counters are reset on connect) still holds the restored walk in its counters: as after a
    // reset, the next session counts from where the walk ended, unless the counter started again.
    this.endedAt = { distance: session.distanceFrames.at(-1) ?? null, steps: session.stepFrames.at(-1) ?? null };
  }
}
