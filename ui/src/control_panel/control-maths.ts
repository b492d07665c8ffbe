// Pointer arithmetic of the panel's controls and the press rule of its buttons. The controls
// only report input; the manager decides what it does.
import { clamp, floorTo } from '../lib/numbers';

/** Pixels of vertical pointer travel that sweep a dial's whole range. */
export const DIAL_DRAG_RANGE_PX = 300;
/** A wheel notch on a dial, as a share of its range. */
export const DIAL_WHEEL_STEP = 0.025;
export const SLIDER_WHEEL_STEP = 0.05;
/** A dragged slider this close to its middle snaps to it (multiplier 1.0). */
export const SLIDER_DEAD_ZONE = 0.08;

/** Degrees clockwise from three o'clock: 0 points to seven o'clock, 1 to five, via twelve. */
export function dialAngle(value: number): number {
  return value * 300 + 120;
}

/** The drag value after the pointer moved `dy` pixels (downwards positive). */
export function dialDragValue(dragValue: number, dy: number): number {
  return clamp(dragValue - dy / DIAL_DRAG_RANGE_PX, 0, 1);
}

/** The value a wheel notch asks for; turned away from the user (deltaY < 0) is up. */
export function dialWheelValue(shown: number, deltaY: number): number {
  return clamp(shown + (deltaY < 0 ? DIAL_WHEEL_STEP : -DIAL_WHEEL_STEP), 0, 1);
}

/** The thumb centre's distance from the guide's top, in percent: 1 at the top, −1 at the bottom. */
export function sliderThumbPercent(value: number): number {
  return floorTo(100 - (clamp(value, -1, 1) + 1) * 50, 2);
}

export function sliderWheelValue(value: number, deltaY: number): number {
  return floorTo(clamp(value + (deltaY < 0 ? SLIDER_WHEEL_STEP : -SLIDER_WHEEL_STEP), -1, 1), 2);
}

/** The slider value at a pointer's height over the guide's box. */
export function sliderDragValue(pointerY: number, top: number, height: number): number {
  const c = clamp((height - (pointerY - top)) / height, 0, 1);
  const u = floorTo(c * 2 - 1, 2);
  return Math.abs(u) <= SLIDER_DEAD_ZONE ? 0 : u;
}

/**
 * Which buttons are held. A press fires its action once: when the button is released over it,
 * or when the pointer leaves it while held, whichever comes first. A release over a button
 * that was not pressed there does nothing.
 */
export class PressTracker<Id> {
  private readonly held = new Set<Id>();

  constructor(
    private readonly onPress: (id: Id) => void,
    private readonly onRelease: (id: Id) => void,
  ) {}

  down(id: Id): void {
    this.held.add(id);
    this.onPress(id);
  }

  /** The pointer went up over the button, or left it. */
  upOrLeave(id: Id): void {
    if (this.held.delete(id)) this.onRelease(id);
  }
}
