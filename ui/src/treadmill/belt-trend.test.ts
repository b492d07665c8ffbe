import { describe, expect, it } from 'vitest';
import { BeltTrend } from './belt-trend';

/** A report: when it came (ms), the speed, the target then. */
type Report = [at: number, speed: number, target: number];

/** The trend after each report: slowing by itself, and shown being stopped at the treadmill. */
function follow(reports: Report[], trend = new BeltTrend()): Array<[boolean, boolean]> {
  return reports.map(([at, speed, target]) => {
    trend.note(speed, target, at);
    return [trend.slowingByItself(), trend.stopShown()];
  });
}

describe('the belt trend', () => {
  it.each<[string, Report[], Array<[boolean, boolean]>]>([
    [
      'a spin-down at the treadmill: slowing from the first report below the target, shown at the second',
      [
        [0, 3, 3],
        [750, 2.3, 3],
        [1500, 1.5, 3],
        [2250, 0, 3],
      ],
      [
        [false, false],
        [true, false],
        [true, true],
        [false, false],
      ],
    ],
    [
      'late answers in a bunch show one speed: no steady belt, the slowing holds',
      [
        [0, 3, 3],
        [650, 2.3, 3],
        [652, 2.3, 3],
        [655, 2.3, 3],
        [2500, 1.1, 3],
      ],
      [
        [false, false],
        [true, false],
        [true, false],
        [true, false],
        [true, true],
      ],
    ],
    [
      'one stale lower report, then the walk as before: slowing, never shown, over once the belt runs steady',
      [
        [0, 3, 3],
        [750, 2, 3],
        [1500, 3, 3],
        [2250, 3, 3],
      ],
      [
        [false, false],
        [true, false],
        [true, false],
        [false, false],
      ],
    ],
    [
      'stale lower reports between reports of the walk: each a slowing of its own, none shown',
      [
        [0, 3, 3],
        [750, 2.5, 3],
        [1000, 3, 3],
        [1750, 2.4, 3],
      ],
      [
        [false, false],
        [true, false],
        [true, false],
        [true, false],
      ],
    ],
    [
      'a belt that jitters within a tenth or so of its target is no slowing',
      [
        [0, 3, 3],
        [750, 2.9, 3],
        [1500, 3, 3],
        [2250, 2.88, 3],
      ],
      [
        [false, false],
        [false, false],
        [false, false],
        [false, false],
      ],
    ],
    [
      'a belt coming down to a lower target slows for the app; below it, by itself',
      [
        [0, 5, 5],
        [1000, 4, 2],
        [2000, 2.5, 2],
        [3000, 1.5, 2],
      ],
      [
        [false, false],
        [false, false],
        [false, false],
        [true, false],
      ],
    ],
  ])('%s', (_, reports, expected) => {
    expect(follow(reports)).toEqual(expected);
  });

  it('a start asked during a slowing ends it, and the belt still coming down below its target shows no new one until it runs on', () => {
    const trend = new BeltTrend();
    follow(
      [
        [0, 3, 3],
        [750, 2.3, 3],
        [1500, 1.5, 3],
      ],
      trend,
    );
    trend.startAsked(false);
    expect([trend.slowingByItself(), trend.slowingFromBefore()]).toEqual([false, true]);
    expect(follow([[2250, 0.8, 3]], trend)).toEqual([[false, false]]);
    expect(follow([[3000, 3, 3]], trend)).toEqual([[false, false]]);
    expect(trend.slowingFromBefore()).toBe(false);
    expect(follow([[3750, 2, 3]], trend)).toEqual([[true, false]]);
  });

  it.each([
    ['refused: the belt still comes down to the one it took before', 0, true, [false, false]],
    ['taken: a belt that goes on down slows by itself', 0, false, [true, false]],
    ['taken a moment after a lower one the belt may still show', 2500, false, [false, false]],
  ])('a higher speed the treadmill %s', (_, lowerAt, refused, expected) => {
    const trend = new BeltTrend();
    trend.note(5, 5, 0);
    trend.targetTaken(1, lowerAt);
    trend.note(4, 1, 1000);
    const higher = trend.targetTaken(8, 3500);
    if (refused) trend.targetRefused(higher);
    expect(follow([[4000, 3, 8]], trend)).toEqual([expected]);
  });
});
