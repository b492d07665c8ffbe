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

const KEY_SCHEMAS: { [K in keyof AppSettings]: v.GenericSchema<unknown, AppSettings[K]> } = {
  units: v.picklist(['METRIC', 'IMPERIAL']),
  gameInput_default_autowalkEnabled: v.boolean(),
  gameInput_default_compensateHmdYaw: v.boolean(),
  gameInput_default_speedMultiplier: v.number(),
  gameInput_default_inputMode: v.picklist(['VRChatOSC', 'XInput']),
  treadmill_default_userSpeedLimit: v.number(),
  treadmill_default_startSpeed: v.number(),
  stats_steps: v.number(),
  stats_distance: v.number(),
  driver: v.string(),
  wsApi_enabled: v.boolean(),
  wsApi_port: v.number(),
  notifications_provider: v.picklist(['XSOVERLAY', 'OVRTOOLKIT', 'WINDOWS']),
  notification_steps_milestone: v.number(),
  notification_distance_milestone: v.number(),
  walkingPad_controlMode: v.picklist(['Quelmo', 'AUTO']),
};

export interface RejectedSetting {
  key: keyof AppSettings;
  value: unknown;
  expected: string;
}

/**
 * The record a settings file's object gives: the defaults, with each of the file's keys laid
 * over them. A known key whose value fails its check keeps its default and is reported; keys
 * the defaults lack are kept as they are.
 */
export function settingsFromFile(parsed: Record<string, unknown>): { record: AppSettings; rejected: RejectedSetting[] } {
  const record: Record<string, unknown> = { ...DEFAULT_APP_SETTINGS };
  const rejected: RejectedSetting[] = [];
  for (const [key, value] of Object.entries(parsed)) {
    const schema = (KEY_SCHEMAS as Record<string, v.GenericSchema | undefined>)[key];
    if (!schema) {
      record[key] = value;
      continue;
    }
    const checked = v.safeParse(schema, value);
    if (checked.success) record[key] = checked.output;
    else rejected.push({ key: key as keyof AppSettings, value, expected: checked.issues[0].expected ?? 'valid' });
  }
  return { record: record as unknown as AppSettings, rejected };
}
