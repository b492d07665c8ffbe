// What the other features use of the statistics: the session and totals, and the reports the
// treadmill service sends.
import type { ModelReader } from '../lib/model';
import type { SessionStats } from './stats-service';

export type { SessionStats } from './stats-service';
export type { StatsReports } from './stats-reports';

export type StatsReader = ModelReader<SessionStats>;
