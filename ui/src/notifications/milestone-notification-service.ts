// Congratulates the walker each time the lifetime steps or distance pass a further multiple of
// the intervals in the settings. The first statistics value only sets the markers, so walking
// of earlier runs is never announced; several multiples passed at once give one notice.
import type { SettingsReader } from '../settings/ports';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { floorTo } from '../lib/numbers';
import { convertUnits } from '../lib/units';
import type { SessionStats, StatsReader } from '../stats/ports';
import type { NoticeOptions } from './notice';

export const MILESTONE_NOTICE_MS = 5000;

interface NoticeText {
  title: string;
  before: string;
  after: string;
}

const STEP_NOTICES: readonly NoticeText[] = [
  { title: 'Step Milestone!', before: "Fantastic! You've reached ", after: '. Keep going!' },
  { title: 'Step Progress!', before: "Awesome! You've hit ", after: '. Every step counts!' },
  { title: 'Step Success!', before: 'You reached ', after: "! You're on a roll!" },
  { title: 'Another Step Goal!', before: "Super! You've reached ", after: '. Stay strong!' },
  { title: 'Step It Up!', before: "You've reached ", after: '. Keep the momentum!' },
];

const DISTANCE_NOTICES: readonly NoticeText[] = [
  { title: 'Distance Achieved!', before: 'Great job! You did ', after: ". You're doing amazing!" },
  { title: 'Meter Mark!', before: "Well done! You've covered ", after: '. Keep up the great work!' },
  { title: 'Distance Milestone!', before: "Excellent! You've achieved ", after: '. Feel the progress!' },
  { title: 'More Meters!', before: "Incredible! You've done ", after: ". You're getting there!" },
  { title: 'Moving Forward!', before: "Fantastic effort! You've completed ", after: ". You're doing great!" },
];

export interface MilestoneSources {
  appSettings: SettingsReader;
  stats: StatsReader;
  notifications: { notify(message: string, options?: NoticeOptions): Promise<void> };
}

/**
 * The marker after `value`, and the highest multiple of `interval` newly passed since the
 * marker (none when nothing was passed). A value below the marker (the totals were reset)
 * only brings the marker back to 0; a value or interval of 0 or less changes nothing. The
 * count of multiples is floored with floorTo, as 0.3 / 0.1 is 2.9999999999999996 in binary: a
 * walk of exactly 300 m passes the third 0.1 km.
 */
export function milestonePassed(value: number, interval: number, marker: number): { marker: number; reached?: number } {
  if (!(value > 0) || !(interval > 0)) return { marker };
  if (value < marker) return { marker: 0 };
  const passed = floorTo(value / interval, 0);
  if (passed <= floorTo(marker / interval, 0)) return { marker };
  return { marker: value, reached: passed * interval };
}

export class MilestoneNotificationService {
  lastNotifiedAtSteps = 0;
  /** In the display unit of the moment it was set. */
  lastNotifiedAtDistance = 0;
  statsInitialized = false;
  /** Values are handled one after another, so a marker is never read half-moved. */
  private handling: Promise<void> = Promise.resolve();

  constructor(
    private readonly sources: MilestoneSources,
    /** A number in [0, 1), for choosing among the texts. */
    private readonly random: () => number = Math.random,
  ) {}

  async init(): Promise<void> {
    this.sources.stats.state$.subscribe((stats) => {
      this.handling = this.handling
        .then(() => this.processStats(stats))
        .catch((error: unknown) => {
          console.error('milestone check failed:', error);
        });
    });
  }

  async processStats(stats: SessionStats): Promise<void> {
    await Promise.all([this.processDistanceChange(stats.totalDistance), this.processStepsChange(stats.totalSteps)]);
    this.statsInitialized = true;
  }

  async processStepsChange(steps: number): Promise<void> {
    const interval = this.sources.appSettings.state.notification_steps_milestone;
    const { marker, reached } = milestonePassed(steps, interval, this.lastNotifiedAtSteps);
    this.lastNotifiedAtSteps = marker;
    if (reached !== undefined && this.statsInitialized) await this.send(STEP_NOTICES, `${reached} steps`);
  }

  async processDistanceChange(metres: number): Promise<void> {
    const { notification_distance_milestone: interval, units } = this.sources.appSettings.state;
    const distance = convertUnits(metres / 1000, 'METRIC', units);
    const { marker, reached } = milestonePassed(distance, interval, this.lastNotifiedAtDistance);
    this.lastNotifiedAtDistance = marker;
    if (reached !== undefined && this.statsInitialized) {
      await this.send(DISTANCE_NOTICES, `${Math.round(reached * 100) / 100} ${units === 'METRIC' ? 'km' : 'mi'}`);
    }
  }

  private async send(texts: readonly NoticeText[], amount: string): Promise<void> {
    const text = texts[Math.min(texts.length - 1, Math.floor(this.random() * texts.length))];
    try {
      await this.sources.notifications.notify(`${text.before}${amount}${text.after}`, {
        title: text.title,
        duration: MILESTONE_NOTICE_MS,
      });
    } catch (error) {
      // The notice is lost; the marker has moved, so the milestone is not announced twice.
      await logError(`Could not send a milestone notice: ${errorText(error)}`);
    }
  }
}
