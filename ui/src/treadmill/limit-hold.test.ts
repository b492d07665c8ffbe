import { describe, expect, it } from 'vitest';
import { LIMIT_BASE_MS, LIMIT_PER_KMH_MS, LimitHold, type LimitStep } from './limit-hold';

/** Reports of the belt at times (ms), each with what the rule asks for then. */
type Report = [at: number, speed: number, step: LimitStep, limit?: number];

describe('the limit held on the belt (limit 2 km/h)', () => {
  it.each<[string, Report[]]>([
    ['a belt within the limit and its tolerance asks for nothing', [[0, 2.4, 'within']]],
    [
      'above it, the limit is written once; 3 s and 2 s per km/h above later the belt is stopped, slowing or not',
      [
        [0, 5, 'write'],
        [2000, 4.5, 'wait'],
        [8999, 3.1, 'wait'],
        [LIMIT_BASE_MS + 3 * LIMIT_PER_KMH_MS, 3, 'stop'],
      ],
    ],
    [
      'a belt that runs within the limit in reports spanning 2 s ends the rule; above again, it starts afresh',
      [
        [0, 3, 'write'],
        [4000, 2.3, 'within'],
        [5000, 2.4, 'within'],
        [6000, 2.2, 'within'],
        [7000, 2.6, 'write'],
        [10_000, 2.6, 'wait'],
        [11_200, 2.6, 'stop'],
      ],
    ],
    [
      'one stale or low report within the limit moves nothing: the first deadline stands, with no second write',
      [
        [0, 6, 'write', 4],
        [4000, 3.5, 'within', 4],
        [5000, 6, 'wait', 4],
        [7000, 6, 'stop', 4],
      ],
    ],
    [
      'a belt that jitters across the limit and its tolerance is stopped in the bound of its first breach',
      [
        [0, 4.5, 'write', 4],
        [750, 4.4, 'within', 4],
        [1500, 4.5, 'wait', 4],
        [2250, 4.4, 'within', 4],
        [3000, 4.5, 'wait', 4],
        [3750, 4.4, 'within', 4],
        [4000, 4.5, 'stop', 4],
      ],
    ],
    [
      'a lower limit is written at once and keeps the bound of the one before: the stop comes no later',
      [
        [0, 8, 'write', 5],
        [8000, 7.7, 'write', 2],
        [8999, 7.7, 'wait', 2],
        [9000, 7.7, 'stop', 2],
      ],
    ],
    [
      'a lower limit once the bound of the one before is up stops the belt at once, a report within or not',
      [
        [0, 6, 'write', 4],
        [3000, 4.3, 'within', 4],
        [7500, 4.3, 'stop', 1],
      ],
    ],
    [
      'limits lowered one after another, each before the bound of the first ends, stop the belt in that bound',
      [
        [0, 8, 'write', 7.5],
        [2500, 8, 'write', 7.4],
        [3999, 8, 'wait', 7.4],
        [4000, 8, 'stop', 7.4],
      ],
    ],
    [
      'a later limit whose own bound ends sooner (the belt came down meanwhile) brings the stop sooner',
      [
        [0, 6, 'write', 2],
        [5000, 3, 'write', 2.5],
        [8999, 3, 'wait', 2.5],
        [9000, 3, 'stop', 2.5],
      ],
    ],
    [
      'a limit raised above the belt stops nothing; a lower one soon after keeps the bound in force',
      [
        [0, 5, 'write', 2],
        [1000, 5, 'within', 6],
        [2000, 5, 'write', 4],
        [6999, 5, 'wait', 4],
        [7000, 5, 'stop', 4],
      ],
    ],
  ])('%s', (_, reports) => {
    const hold = new LimitHold();
    for (const [at, speed, step, limit] of reports) {
      expect([at, hold.observe(speed, true, limit ?? 2, 2, at)]).toEqual([at, step]);
    }
  });

  it('one report within the limit, looked at on every tick, never ends the hold', () => {
    const hold = new LimitHold();
    hold.observe(5, true, 2, 2, 0);
    for (let now = 1000; now <= 4000; now += 100) hold.observe(2.2, true, 2, 2, now, 1000);
    expect([hold.holding, hold.observe(5, true, 2, 2, 4400), hold.observe(2.2, true, 2, 2, 6000)]).toEqual([
      true,
      'wait',
      'within',
    ]);
    expect(hold.observe(2.2, true, 2, 2, 8000)).toEqual('within');
    expect(hold.holding).toBe(false);
  });

  it('a belt that stands, or no limit known, asks for nothing and ends the rule', () => {
    const hold = new LimitHold();
    expect([hold.observe(5, false, 2, 2, 0), hold.observe(5, true, 0, 2, 0), hold.holding]).toEqual([
      'within',
      'within',
      false,
    ]);
    hold.observe(5, true, 2, 2, 0);
    expect([hold.observe(0, false, 2, 2, 100), hold.holding, hold.observe(5, true, 2, 2, 200)]).toEqual([
      'within',
      false,
      'write',
    ]);
  });

  it('tells the breach for the log line: the last speed, the limit, what was sent and the time it had', () => {
    const hold = new LimitHold();
    hold.observe(4, true, 2, 2, 1000);
    hold.observe(3.5, true, 2, 2, 8000);
    expect(hold.breach()).toEqual({ speed: 3.5, limit: 2, sent: 2, allowedMs: 7000 });
    // A lower limit whose own bound ends later: the time had is still the first limit's.
    hold.observe(3.5, true, 1.5, 1.5, 8500);
    expect(hold.breach()).toEqual({ speed: 3.5, limit: 1.5, sent: 2, allowedMs: 7000 });
    hold.clear();
    expect(hold.breach()).toBeUndefined();
  });
});
