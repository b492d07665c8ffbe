// The speed step of the control panel's + and − and of the OSC control surface: half a unit of
// the display units, on the grid of that step, while the value itself stays in km/h.
import { clamp, roundHalfUp } from './numbers';
import { type Units, toMetric } from './units';

/** One press of + or −: half a km/h, or half a mile an hour. */
export const SPEED_STEP_DISPLAY = 0.5;

/**
 * Speeds are kept on the 0.01 km/h grid the treadmills are sent: a grid point of the step
 * within half of that of a value stands for it (2.0 mph = 3.218688 km/h is kept as 3.22).
 */
const SAME_SPEED = 0.005;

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
  if (direction === 'up' && grid <= value + SAME_SPEED) grid += step;
  if (direction === 'down' && grid >= value - SAME_SPEED) grid -= step;
  return clamp(grid, low, high);
}
