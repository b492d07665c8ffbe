// The choice lists of the settings page. Ids are texts; milestones are stored as numbers.
import type { SelectOption } from '../lib/look/app-fluent-select-box';
import type { Units } from '../lib/units';

export const DRIVER_OPTIONS: readonly SelectOption[] = [
  { id: 'FTMS', label: 'Generic Bluetooth (FTMS)' },
  { id: 'WALKINGPAD', label: 'WalkingPad' },
  { id: 'VIRTUAL', label: 'Virtual Device' },
];

export const NOTIFICATION_PROVIDER_OPTIONS: readonly SelectOption[] = [
  { id: 'XSOVERLAY', label: 'XSOverlay' },
  { id: 'OVRTOOLKIT', label: 'OVR Toolkit' },
  { id: 'WINDOWS', label: 'Windows' },
];

export const STEP_NOTIFICATION_OPTIONS: readonly SelectOption[] = [
  { id: '0', label: 'Never' },
  ...['100', '250', '500', '1000', '2500'].map((id) => ({ id, label: `${id} Steps` })),
];

const DISTANCE_STEPS = ['0.1', '0.25', '0.5', '1', '2.5', '5', '10'];

/** The distance milestones, labelled in the unit of `units`; the ids stay the same. */
export function distanceNotificationOptions(units: Units): SelectOption[] {
  const unit = units === 'METRIC' ? 'km' : 'mi';
  return [{ id: '0', label: 'Never' }, ...DISTANCE_STEPS.map((id) => ({ id, label: `${id} ${unit}` }))];
}

/**
 * The port the field's text names: leading blanks skipped, digits read up to the first other
 * character ("8080.5" gives 8080); undefined without leading digits or outside 1 to 65535.
 */
export function portFromText(text: string): number | undefined {
  const port = Number.parseInt(text, 10);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : undefined;
}

export const DOCUMENTATION = {
  switchingDrivers: 'https://quelmo.app/docs/treadmill-drivers',
  webSocketApi: 'https://quelmo.app/docs/websocket-api',
  home: 'https://quelmo.app',
  vrchatOsc: 'https://quelmo.app/docs/vrchat-osc-control',
} as const;
