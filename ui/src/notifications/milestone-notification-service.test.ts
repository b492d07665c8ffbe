import { BehaviorSubject } from 'rxjs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings } from '../settings/app-settings';
import { FakeNative } from '../testing/fake-native';
import { NO_STATS } from '../testing/fake-walking-services';
import type { SessionStats } from '../stats/ports';
import { readerOver, valueReader } from '../testing/settable-model';
import { MilestoneNotificationService } from './milestone-notification-service';
import type { NoticeOptions } from './notice';

afterEach(() => FakeNative.uninstall());

function setup(settings: Partial<AppSettings>, random = () => 0) {
  new FakeNative().install();
  const record = {
    notification_steps_milestone: 500,
    notification_distance_milestone: 0,
    units: 'METRIC',
    ...settings,
  };
  const stats = new BehaviorSubject<SessionStats>({ ...NO_STATS });
  const notices: Array<[string, NoticeOptions | undefined]> = [];
  const service = new MilestoneNotificationService(
    {
      appSettings: valueReader(() => record as AppSettings, {}),
      stats: readerOver(stats, {}),
      notifications: { notify: async (message, options) => void notices.push([message, options]) },
    },
    random,
  );
  return { service, record, notices };
}

async function walk(service: MilestoneNotificationService, values: Array<[steps: number, metres?: number]>) {
  for (const [totalSteps, totalDistance = 0] of values)
    await service.processStats({ ...NO_STATS, totalSteps, totalDistance });
}

describe('milestones', () => {
  it.each<[string, Partial<AppSettings>, Array<[number, number?]>, string[]]>([
    [
      '480 to 510 gives 500, then none until 1000',
      {},
      [[0], [480], [510], [990], [1000]],
      ["Fantastic! You've reached 500 steps. Keep going!", "Fantastic! You've reached 1000 steps. Keep going!"],
    ],
    [
      '400 to 1600 gives one notice for 1500',
      {},
      [[0], [400], [1600]],
      ["Fantastic! You've reached 1500 steps. Keep going!"],
    ],
    [
      'a first value of 12,345 gives nothing; 12,500 gives the next',
      {},
      [[12345], [12499], [12500]],
      ["Fantastic! You've reached 12500 steps. Keep going!"],
    ],
    ['interval 0 gives nothing', { notification_steps_milestone: 0 }, [[0], [480], [510], [5000]], []],
    [
      'after a reset the count starts again from the first multiple',
      {},
      [[0], [510], [0], [20], [499], [500]],
      ["Fantastic! You've reached 500 steps. Keep going!", "Fantastic! You've reached 500 steps. Keep going!"],
    ],
    [
      '0.5 km: passing 1.5 km gives 1.5 km',
      { notification_steps_milestone: 0, notification_distance_milestone: 0.5 },
      [
        [0, 0],
        [0, 1400],
        [0, 1490],
        [0, 1510],
      ],
      ["Great job! You did 1 km. You're doing amazing!", "Great job! You did 1.5 km. You're doing amazing!"],
    ],
    [
      '0.5 mi: 805 m is 0.5 mi',
      { notification_steps_milestone: 0, notification_distance_milestone: 0.5, units: 'IMPERIAL' },
      [
        [0, 0],
        [0, 790],
        [0, 805],
      ],
      ["Great job! You did 0.5 mi. You're doing amazing!"],
    ],
    [
      '0.1 km: exactly 300 m gives 0.3 km',
      { notification_steps_milestone: 0, notification_distance_milestone: 0.1 },
      [
        [0, 0],
        [0, 250],
        [0, 300],
      ],
      ["Great job! You did 0.2 km. You're doing amazing!", "Great job! You did 0.3 km. You're doing amazing!"],
    ],
    [
      '0.25 km over 0.75 km gives 0.75 km',
      { notification_steps_milestone: 0, notification_distance_milestone: 0.25 },
      [
        [0, 0],
        [0, 760],
      ],
      ["Great job! You did 0.75 km. You're doing amazing!"],
    ],
  ])('%s', async (_, settings, values, expected) => {
    const { service, notices } = setup(settings);
    await walk(service, values);
    expect(notices.map(([message]) => message)).toEqual(expected);
    expect(notices.every(([, options]) => options?.duration === 5000)).toBe(true);
  });

  it('interval 0 leaves the marker where it was; a later interval compares against it', async () => {
    const { service, record, notices } = setup({ notification_steps_milestone: 0 });
    await walk(service, [[0], [700]]);
    expect(service.lastNotifiedAtSteps).toBe(0);
    record.notification_steps_milestone = 500;
    await walk(service, [[710]]);
    expect(notices.map(([m]) => m)).toEqual(["Fantastic! You've reached 500 steps. Keep going!"]);
  });

  it('chooses among the five texts by the random source, steps and distance independently', async () => {
    const draws = [0.99, 0.2];
    const { service, notices } = setup({ notification_distance_milestone: 1 }, () => draws.shift() ?? 0);
    await walk(service, [
      [0, 0],
      [500, 1000],
    ]);
    expect(notices).toEqual([
      ["Fantastic effort! You've completed 1 km. You're doing great!", { title: 'Moving Forward!', duration: 5000 }],
      ["Awesome! You've hit 500 steps. Every step counts!", { title: 'Step Progress!', duration: 5000 }],
    ]);
  });

  it('a notice that fails is lost and logged; the milestone is not announced again', async () => {
    const { service } = setup({});
    const native = new FakeNative().install();
    const notify = vi.fn().mockRejectedValue(new Error('Unknown notification provider: PIGEON'));
    (service as unknown as { sources: { notifications: unknown } }).sources.notifications = { notify };
    await walk(service, [[0], [500], [600]]);
    expect([notify.mock.calls.length, native.logged(5)]).toEqual([
      1,
      ['Could not send a milestone notice: Unknown notification provider: PIGEON'],
    ]);
  });
});
