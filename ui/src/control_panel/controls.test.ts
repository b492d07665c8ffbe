import { describe, expect, it } from 'vitest';
import {
  PressTracker,
  dialAngle,
  dialDragValue,
  dialWheelValue,
  sliderDragValue,
  sliderThumbPercent,
  sliderWheelValue,
} from './control-maths';
import { lcdDigits } from './lcd-digits';

describe('LCD digits', () => {
  it.each([
    [0, '00', true],
    [0.04, '00', true],
    [0.05, '01', true],
    [3.46, '35', true],
    [9.94, '99', true],
    [9.95, '10', false],
    [10.04, '10', false],
    [12.34, '12', false],
    [14.49, '15', false],
    [15.5, '16', false],
    [1.4999999994, '15', true],
    [100, '10', false],
  ])('%s shows %s, point lit %s', (value, digits, point) => {
    expect(lcdDigits(value)).toEqual({ digits, point });
  });
});

describe('dial', () => {
  it("points to seven o'clock at 0 and five o'clock at 1", () => {
    expect([dialAngle(0), dialAngle(0.5), dialAngle(1)]).toEqual([120, 270, 420]);
  });

  it('sweeps its range over 300 px of upward travel and stops at the ends', () => {
    let value = 0;
    const seen: number[] = [];
    for (let i = 0; i < 15; i++) seen.push((value = dialDragValue(value, -10)));
    expect(seen.at(-1)).toBeCloseTo(0.5, 9);
    for (let i = 0; i < 20; i++) value = dialDragValue(value, -10);
    expect(value).toBe(1);
    expect(dialDragValue(0.2, 90)).toBe(0);
  });

  it.each([
    [0.5, -1, 0.525],
    [0.5, 1, 0.475],
    [1, -1, 1],
    [0, 1, 0],
    [0.5, 0, 0.475], // a horizontal-only wheel counts as turned towards the user
  ])('wheel at %s with deltaY %s asks for %s', (shown, deltaY, value) => {
    expect(dialWheelValue(shown, deltaY)).toBeCloseTo(value, 9);
  });
});

describe('vertical slider', () => {
  it.each([
    [1, 0],
    [0, 50],
    [-1, 100],
    [0.333, 33.35],
    [2, 0],
  ])('value %s puts the thumb at %s %%', (value, percent) => {
    expect(sliderThumbPercent(value)).toBe(percent);
  });

  it.each([
    // pointer y over a guide from 100 to 300
    [100, 1],
    [90, 1],
    [300, -1],
    [400, -1],
    [200, 0],
    [192, 0],
    [191.9, 0],
    [208, 0],
    [190, 0.1],
    [182, 0.18],
  ])('dragged to y %s gives %s', (y, value) => {
    expect(sliderDragValue(y, 100, 200)).toBeCloseTo(value, 9);
  });

  it('is 0.09 just outside the dead zone', () => {
    // c = 0.545 → u = 0.09
    expect(sliderDragValue(191, 100, 200)).toBe(0.09);
  });

  it('steps 0.05 a wheel notch in both directions without drifting, and stays at the ends', () => {
    let value = 0;
    const down: number[] = [];
    for (let i = 0; i < 22; i++) down.push((value = sliderWheelValue(value, 1)));
    expect(down.slice(0, 4)).toEqual([-0.05, -0.1, -0.15, -0.2]);
    expect(down.slice(19)).toEqual([-1, -1, -1]);
    value = 0;
    const up: number[] = [];
    for (let i = 0; i < 22; i++) up.push((value = sliderWheelValue(value, -1)));
    expect(up.slice(0, 3)).toEqual([0.05, 0.1, 0.15]);
    expect(up.slice(19)).toEqual([1, 1, 1]);
  });
});

describe('press rule of the pad', () => {
  function tracker() {
    const fired: string[] = [];
    return {
      fired,
      pad: new PressTracker<string>(
        (id) => fired.push(`press ${id}`),
        (id) => fired.push(id),
      ),
    };
  }

  it('fires once on release over the button', () => {
    const { fired, pad } = tracker();
    pad.down('START');
    pad.upOrLeave('START');
    pad.upOrLeave('START');
    expect(fired).toEqual(['press START', 'START']);
  });

  it('fires on leaving while held; the later release fires nothing', () => {
    const { fired, pad } = tracker();
    pad.down('START');
    pad.upOrLeave('START'); // the pointer left
    pad.upOrLeave('STOP'); // released over another button
    expect(fired).toEqual(['press START', 'START']);
  });

  it('a release over a button not pressed there does nothing', () => {
    const { fired, pad } = tracker();
    pad.upOrLeave('START');
    expect(fired).toEqual([]);
  });
});
