import { afterEach, describe, expect, it, vi } from 'vitest';
import { convertUnits, toImperial, toMetric } from './units';
import { sleep, withTimeout } from './time';

describe('units', () => {
  it.each([
    [10, 'METRIC', 'IMPERIAL', 6.21371192],
    [10, 'IMPERIAL', 'METRIC', 16.09344],
    [7.3, 'IMPERIAL', 'IMPERIAL', 7.3],
    [7.3, 'METRIC', 'METRIC', 7.3],
  ] as const)('%d from %s to %s gives %d', (value, from, to, expected) => {
    expect(convertUnits(value, from, to)).toBeCloseTo(expected, 12);
  });

  it('converts only from the other unit', () => {
    expect([toImperial(5, 'IMPERIAL'), toMetric(5, 'METRIC')]).toEqual([5, 5]);
  });
});

describe('withTimeout', () => {
  afterEach(() => vi.useRealTimers());

  it('rejects at the limit with "Promise timed out" or the given error', async () => {
    vi.useFakeTimers();
    const slow = withTimeout(
      sleep(2000).then(() => 'late'),
      1000,
    );
    const custom = withTimeout(new Promise(() => {}), 50, 'too slow');
    const outcome = Promise.allSettled([slow, custom]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await outcome).toEqual([
      { status: 'rejected', reason: new Error('Promise timed out') },
      { status: 'rejected', reason: 'too slow' },
    ]);
  });

  it('settles as the promise does and leaves no timer behind', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve(3), 1000)).resolves.toBe(3);
    await expect(withTimeout(Promise.reject(new Error('no')), 1000)).rejects.toThrow('no');
    expect(vi.getTimerCount()).toBe(0);
  });
});
