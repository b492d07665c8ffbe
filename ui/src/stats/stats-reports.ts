// What the treadmill service tells the statistics: the belt's speed, and while walking the
// distance and steps counted so far (counters that may fall back to 0); and the statistics
// reset, which the treadmill service carries out with the restart of its driver.

export interface StatsReports {
  reportSpeed(speed: number): Promise<void>;
  reportDistance(distance: number): Promise<void>;
  reportSteps(steps: number): Promise<void>;
  resetStats(): Promise<void>;
}

/** Keeps the reports as they come (the treadmill service's tests read them). */
export class RecordingStats implements StatsReports {
  readonly reports: Array<['speed' | 'distance' | 'steps', number]> = [];
  resets = 0;

  async reportSpeed(speed: number): Promise<void> {
    this.record('speed', speed);
  }
  async reportDistance(distance: number): Promise<void> {
    this.record('distance', distance);
  }
  async reportSteps(steps: number): Promise<void> {
    this.record('steps', steps);
  }
  async resetStats(): Promise<void> {
    this.resets++;
  }

  private record(kind: 'speed' | 'distance' | 'steps', value: number): void {
    this.reports.push([kind, value]);
    // Only the latest few matter to a reader; keep the record from growing without end.
    if (this.reports.length > 1000) this.reports.splice(0, this.reports.length - 1000);
  }
}
