// The speed step of the control panel's + and − and of the OSC control surface: half a unit of
// the display units, on the grid of that step, while the value itself stays in km/h.
import { clamp, roundHalfUp } from './numbers';
import { type Units, toMetric } from './units';

/** One press of + or −: half a km/h, or half a mile an hour. */
export const SPEED_STEP_DISPLAY = 0.5;

/** The step in km/h for the display units: 0.5 km/h, or 0.5 mph = 0.804672 km/h. */
export function speedStep(units: Units): number {
  return toMetric(SPEED_STEP_DISPLAY, units);
}

/**
 * One step up or down, then held within low .. high: snapped to the nearest multiple of the
 * step, and moved one step further when the snap did not move in the asked direction. A value
 * on the grid moves one step; one between grid points moves to the next point that way. The
 * callers differ only in their bounds.
 */
export function stepSpeed(value: number, direction: 'up' | 'down', units: Units, low: number, high: number): number {
  const step = speedStep(units);
  let grid = roundHalfUp(value / step) * step;
  if (direction === 'up' && grid <= value) grid += step;
  if (direction === 'down' && grid >= value) grid -= step;
  return clamp(grid, low, high);
}

/** Round half up to `decimals` places. */
export function roundTo(x: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.floor(x * scale + 0.5) / scale;
}
