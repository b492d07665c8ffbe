// The arithmetic of the control panel: dial and slider positions, the distance text and the step
// chevrons (the speed step is the one of lib/speed-step). Speeds are km/h, distances metres.
import { clamp, roundHalfUp, truncateTo } from '../lib/numbers';
import { type Units, toImperial } from '../lib/units';

/** Where `value` stands between `low` and `high`, 0..1; 1 when the two ends meet. */
export function fraction(low: number, high: number, value: number): number {
  if (high - low === 0) return 1;
  return clamp((clamp(value, low, high) - low) / (high - low), 0, 1);
}

/** The speed a dial position asks for between `low` and `high`, on the 0.1 km/h grid. */
export function dialSpeed(position: number, low: number, high: number): number {
  return roundHalfUp(clamp(position, 0, 1) * Math.max(high - low, 0) + low, 1);
}

/** The walk multiplier of a slider position: −1 → 0, 0 → 1.0, 1 → 2.0, in steps of 0.01. */
export function sliderMultiplier(position: number): number {
  const f = clamp((position + 1) / 2, 0, 1);
  return roundHalfUp((f / 0.5) * 100) / 100;
}

/** The slider position of a walk multiplier, which game input holds to 0..2. */
export function multiplierSlider(multiplier: number): number {
  return multiplier - 1;
}

/** A speed in km/h in the display units. */
export function displaySpeed(speed: number, units: Units): number {
  return units === 'METRIC' ? speed : toImperial(speed, 'METRIC');
}

/** "1.23KM", "0.99MI": kilometres or miles cut (not rounded) to two decimals. */
export function distanceText(metres: number, units: Units): string {
  const km = metres / 1000;
  const shown = truncateTo(units === 'METRIC' ? km : toImperial(km, 'METRIC'), 2);
  return `${shown}${units === 'METRIC' ? 'KM' : 'MI'}`;
}

export type StepIndicators = readonly [boolean, boolean, boolean];
export const ALL_STEPS_LIT: StepIndicators = Object.freeze([true, true, true]) as StepIndicators;

/**
 * The chevrons after one more step: from all lit the third lights alone, then the lit one
 * moves right, from the third back to the first. A position lights when its predecessor (the
 * first's is the third) is lit, looking at the third, second, first in that order.
 */
export function nextStepIndicators(current: StepIndicators): StepIndicators {
  for (const position of [2, 1, 0]) {
    if (current[(position + 2) % 3]) return [0, 1, 2].map((i) => i === position) as unknown as StepIndicators;
  }
  return [false, false, false];
}
