// The speed step of the panel's buttons and the OSC control surface: 0.5 in the display units.
import type { Units } from './units';

const MILES_TO_KM = 1.609344;

/** The step in km/h: 0.5 km/h, or 0.5 mph. */
export function speedStep(units: Units): number {
  return units === 'IMPERIAL' ? 0.5 * MILES_TO_KM : 0.5;
}

/**
 * The target one step up or down, unclamped: snapped to the nearest multiple of the step, and
 * moved one step further when the snap did not move in the asked direction.
 */
export function stepTarget(target: number, direction: 'up' | 'down', units: Units): number {
  const step = speedStep(units);
  let snapped = Math.floor(target / step + 0.5) * step;
  if (direction === 'up' && snapped <= target) snapped += step;
  if (direction === 'down' && snapped >= target) snapped -= step;
  return snapped;
}

/** Round half up to `decimals` places. */
export function roundTo(x: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.floor(x * scale + 0.5) / scale;
}
