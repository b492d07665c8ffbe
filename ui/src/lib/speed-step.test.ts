import { describe, expect, it } from 'vitest';
import { stepSpeed } from './speed-step';

describe('the speed step', () => {
  it.each([
    // value, units, low, high, up, down
    [2.0, 'METRIC', 0.5, 6, 2.5, 1.5],
    [2.3, 'METRIC', 0.5, 6, 2.5, 2.0],
    [6.0, 'METRIC', 0.5, 6, 6.0, 5.5], // at the limit + keeps the limit
    [0.5, 'METRIC', 0.5, 6, 1.0, 0.5], // at the lower bound − keeps it, never 0
    [0, 'METRIC', 0.5, 6, 0.5, 0.5], // a standing belt stepped either way is held at the lower bound
    [2.0, 'IMPERIAL', 0.5, 6, 2.414016, 1.609344], // whole and half miles an hour
    [3.0, 'IMPERIAL', 0.5, 6, 3.218688, 2.414016],
    [3.22, 'IMPERIAL', 0.5, 6, 4.02336, 2.414016], // 2.0 mph as a target keeps it: on the grid
    [2.41, 'IMPERIAL', 0.5, 6, 3.218688, 1.609344],
  ] as const)('steps %s in %s within %s..%s: up %s, down %s', (value, units, low, high, up, down) => {
    expect(stepSpeed(value, 'up', units, low, high)).toBeCloseTo(up, 9);
    expect(stepSpeed(value, 'down', units, low, high)).toBeCloseTo(down, 9);
  });
});
