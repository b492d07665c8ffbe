import { expect, it } from 'vitest';
import { floorTo, roundHalfUp, truncateTo } from './numbers';

it.each([
  // value, decimals, half up, floor, truncated
  [1.15, 2, 1.15, 1.15, 1.15], // × 100 lands a hair below 115
  [-0.15, 2, -0.15, -0.15, -0.15],
  [9.95, 1, 10, 9.9, 9.9],
  [-2.25, 1, -2.2, -2.3, -2.2],
  // × 10ⁿ overflows: nothing is left to cut, and the value stays a number
  [-1.797693134862316e306, 2, -1.797693134862316e306, -1.797693134862316e306, -1.797693134862316e306],
  [Number.MAX_VALUE, 3, Number.MAX_VALUE, Number.MAX_VALUE, Number.MAX_VALUE],
])('%d at %d places: %d half up, %d floored, %d cut', (value, decimals, halfUp, floored, cut) => {
  expect(roundHalfUp(value, decimals)).toBe(halfUp);
  expect(floorTo(value, decimals)).toBe(floored);
  expect(truncateTo(value, decimals)).toBe(cut);
});
