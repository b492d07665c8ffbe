// Speeds and distances are km/h and metres everywhere inside the UI; miles exist only for
// display and user input.
export type Units = 'METRIC' | 'IMPERIAL';

const KM_TO_MILES = 0.621371192;
const MILES_TO_KM = 1.609344;

export function toImperial(value: number, fromUnits: Units): number {
  return fromUnits === 'METRIC' ? value * KM_TO_MILES : value;
}

export function toMetric(value: number, fromUnits: Units): number {
  return fromUnits === 'IMPERIAL' ? value * MILES_TO_KM : value;
}

export function convertUnits(value: number, fromUnits: Units, toUnits: Units): number {
  if (fromUnits === toUnits) return value;
  return toUnits === 'METRIC' ? toMetric(value, fromUnits) : toImperial(value, fromUnits);
}
