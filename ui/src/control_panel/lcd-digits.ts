// The two seven-segment digits of an LCD speed: one decimal below 10 (the point lit), whole
// numbers from 10 on (the point dark), the first two digits from 100 on.
import { roundHalfUp } from '../lib/numbers';

export interface LcdDigits {
  digits: string;
  point: boolean;
}

export function lcdDigits(value: number): LcdDigits {
  let r = roundHalfUp(value, 1);
  const point = r < 10;
  if (point) r *= 10;
  return { digits: String(roundHalfUp(r)).padStart(2, '0').slice(0, 2), point };
}
