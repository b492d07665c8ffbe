// clamp as the UI uses it, and decimal rounding of binary numbers. x × 10ⁿ often lands a hair beside the decimal it stands
// for (1.15 × 100 = 114.99999999999999, −0.15 × 100 = −15.000000000000002), and cutting that
// drops a whole digit. A relative nudge of 1e-12, far above the few units of rounding error a
// product carries and far below any decimal digit shown, puts it back first.
const NUDGE = 1e-12;

/** The upper bound first, so the lower bound wins when the bounds cross. */
export function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/**
 * Applies `cut` to the nudged value × 10ⁿ and scales it back. A finite value so large that
 * × 10ⁿ overflows has no fraction left to cut and comes back as it is: the nudge of ±∞ would
 * make it NaN.
 */
function atDecimals(value: number, decimals: number, cut: (scaled: number) => number): number {
  const x = value * 10 ** decimals;
  if (!Number.isFinite(x)) return value;
  return cut(x) / 10 ** decimals;
}

/** Rounds half up (towards +∞) to `decimals` places: 9.95 → 10.0 at one place. */
export function roundHalfUp(value: number, decimals = 0): number {
  return atDecimals(value, decimals, (x) => Math.round(x + Math.abs(x) * NUDGE));
}

/** Rounds towards −∞ to `decimals` places. */
export function floorTo(value: number, decimals: number): number {
  return atDecimals(value, decimals, (x) => Math.floor(x + Math.abs(x) * NUDGE));
}

/** Cuts towards zero to `decimals` places: 1.2345 → 1.23 at two places. */
export function truncateTo(value: number, decimals: number): number {
  return atDecimals(value, decimals, (x) => Math.trunc(x + x * NUDGE));
}
