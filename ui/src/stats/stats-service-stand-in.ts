// Stands in for the statistics service until it is built: it keeps the treadmill's reports and
// shows lifetime totals of 0; a reset has nothing to reset.
import { BehaviorSubject, type Observable } from 'rxjs';
import { RecordingStats } from './stats-reports';

/** Lifetime totals: the stored ones plus the running session; metres. */
export interface SessionTotals {
  totalSteps: number;
  totalDistance: number;
}

export class StatsServiceStandIn extends RecordingStats {
  private readonly totals = new BehaviorSubject<SessionTotals>({ totalSteps: 0, totalDistance: 0 });

  get sessionStats$(): Observable<SessionTotals> {
    return this.totals.asObservable();
  }

  get currentSessionStats(): SessionTotals {
    return this.totals.value;
  }

  async resetStats(): Promise<void> {}
}
