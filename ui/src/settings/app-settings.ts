// The user's settings: one flat record of sixteen keys, in the order the settings file keeps
// them, and the check each key's value must pass when the file is read.
import * as v from 'valibot';
import type { Units } from '../lib/units';

export interface AppSettings {
  units: Units;
  gameInput_default_autowalkEnabled: boolean;
  gameInput_default_compensateHmdYaw: boolean;
  gameInput_default_speedMultiplier: number;
  gameInput_default_inputMode: 'VRChatOSC' | 'XInput';
  /** km/h; 0: none (the device maximum applies). */
  treadmill_default_userSpeedLimit: number;
  /** km/h */
  treadmill_default_startSpeed: number;
  stats_steps: number;
  /** metres */
  stats_distance: number;
  /** "WALKINGPAD", "FTMS" or "VIRTUAL"; any other text means no driver. */
  driver: string;
  wsApi_enabled: boolean;
  wsApi_port: number;
  notifications_provider: 'XSOVERLAY' | 'OVRTOOLKIT' | 'WINDOWS';
  notification_steps_milestone: number;
  /** km or mi, after `units` */
  notification_distance_milestone: number;
  walkingPad_controlMode: 'Quelmo' | 'AUTO';
}

export const DEFAULT_APP_SETTINGS: Readonly<AppSettings> = Object.freeze({
  units: 'METRIC',
  gameInput_default_autowalkEnabled: false,
  gameInput_default_compensateHmdYaw: false,
  gameInput_default_speedMultiplier: 1,
  gameInput_default_inputMode: 'VRChatOSC',
  treadmill_default_userSpeedLimit: 0,
  treadmill_default_startSpeed: 2,
  stats_steps: 0,
  stats_distance: 0,
  driver: 'WALKINGPAD',
  wsApi_enabled: false,
  wsApi_port: 54126,
  notifications_provider: 'XSOVERLAY',
  notification_steps_milestone: 500,
  notification_distance_milestone: 0.5,
  walkingPad_controlMode: 'Quelmo',
});

export const SETTINGS_FILE_NAME = 'app_settings.dat';

// Only finite numbers: NaN and the infinities would reach targets and limits, and JSON cannot
// keep them (they would be saved as null).
const finite = v.pipe(v.number(), v.finite('a finite number'));

const KEY_SCHEMAS: { [K in keyof AppSettings]: v.GenericSchema<unknown, AppSettings[K]> } = {
  units: v.picklist(['METRIC', 'IMPERIAL']),
  gameInput_default_autowalkEnabled: v.boolean(),
  gameInput_default_compensateHmdYaw: v.boolean(),
  gameInput_default_speedMultiplier: finite,
  gameInput_default_inputMode: v.picklist(['VRChatOSC', 'XInput']),
  treadmill_default_userSpeedLimit: finite,
  treadmill_default_startSpeed: finite,
  stats_steps: finite,
  stats_distance: finite,
  driver: v.string(),
  wsApi_enabled: v.boolean(),
  wsApi_port: finite,
  notifications_provider: v.picklist(['XSOVERLAY', 'OVRTOOLKIT', 'WINDOWS']),
  notification_steps_milestone: finite,
  notification_distance_milestone: finite,
  walkingPad_controlMode: v.picklist(['Quelmo', 'AUTO']),
};

// A change (the settings window's partial records among them) is held to the values the
// settings can take: only the record's keys, a port that can be bound, no negative milestone.
// A file keeps the looser checks above (there any driver text that names no driver means "no
// driver", a state the treadmill service handles); a change names one of the drivers or "NONE".
const UPDATE_SCHEMAS: { [K in keyof AppSettings]: v.GenericSchema<unknown, AppSettings[K]> } = {
  ...KEY_SCHEMAS,
  driver: v.picklist(['WALKINGPAD', 'FTMS', 'VIRTUAL', 'NONE']),
  wsApi_port: v.pipe(v.number(), v.integer(), v.minValue(1), v.maxValue(65535)),
  notification_steps_milestone: v.pipe(finite, v.minValue(0)),
  notification_distance_milestone: v.pipe(finite, v.minValue(0)),
};

export interface RejectedSetting {
  key: keyof AppSettings;
  value: unknown;
  expected: string;
}

/** A value as a log line shows it: numbers as written (NaN, Infinity), the rest as JSON. */
export function shownValue(value: unknown): string {
  return typeof value === 'number' ? String(value) : (JSON.stringify(value) ?? String(value));
}

/**
 * The keys of `partial` that pass their checks, and those that do not. Keys the record does not
 * know are taken as they are (a settings file may hold keys of a later version).
 */
export function checkSettings(
  partial: Record<string, unknown>,
  {
    schemas = KEY_SCHEMAS,
    unknownKeys = 'keep',
  }: { schemas?: typeof KEY_SCHEMAS; unknownKeys?: 'keep' | 'refuse' } = {},
): { accepted: Partial<AppSettings>; rejected: RejectedSetting[] } {
  // The file's keys are outside input: "valueOf" or "__proto__" must be plain keys here, not
  // members every object inherits.
  const accepted: Record<string, unknown> = Object.create(null);
  const rejected: RejectedSetting[] = [];
  for (const [key, value] of Object.entries(partial)) {
    const schema = Object.hasOwn(schemas, key) ? (schemas as Record<string, v.GenericSchema>)[key] : undefined;
    const checked = schema ? v.safeParse(schema, value) : undefined;
    if (!checked && unknownKeys === 'refuse')
      rejected.push({ key: key as keyof AppSettings, value, expected: 'a known setting' });
    else if (!checked) accepted[key] = value;
    else if (checked.success) accepted[key] = checked.output;
    else
      rejected.push({
        key: key as keyof AppSettings,
        value,
        expected: checked.issues[0].expected ?? checked.issues[0].message,
      });
  }
  return { accepted: accepted as Partial<AppSettings>, rejected };
}

/** The keys of a change that pass the stricter checks of changes; unknown keys are refused. */
export function checkChange(partial: Record<string, unknown>) {
  return checkSettings(partial, { schemas: UPDATE_SCHEMAS, unknownKeys: 'refuse' });
}

/**
 * The record a settings file's object gives: the defaults, with each of the file's keys laid
 * over them. A known key whose value fails its check keeps its default and is reported; keys
 * the defaults lack are kept as they are.
 */
export function settingsFromFile(parsed: Record<string, unknown>): {
  record: AppSettings;
  rejected: RejectedSetting[];
} {
  const { accepted, rejected } = checkSettings(parsed);
  return { record: { ...DEFAULT_APP_SETTINGS, ...accepted }, rejected };
}
