// A device service over the fake native side, with the treadmill's answers and events under
// the test's control and every device command recorded with its time.
import { vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import type { FTMSTreadmillState, WalkingPadStatus } from '../bridge/models';
import { FtmsTreadmillDriver } from '../treadmill/ftms/ftms-driver';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { WalkingPadTreadmillDriver } from '../treadmill/walking_pad/walking-pad-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
import { FakeNative } from './fake-native';

export const settle = () => vi.advanceTimersByTimeAsync(0);

/**
 * The device commands sent since `since`, as [ms after `since`, command, arguments]; with
 * `fromCall`, only those made from that call on (a call made earlier in the same millisecond
 * is left out).
 */
export function sent(
  native: FakeNative,
  prefix: string,
  since: number,
  fromCall = 0,
): Array<[number, string, ...unknown[]]> {
  return native.calls
    .slice(fromCall)
    .filter((c) => c.cmd.startsWith(prefix) && c.at >= since && !/_(is_connected|get_)/.test(c.cmd))
    .map((c) => {
      const args = Object.values(c.args as Record<string, unknown>);
      return [c.at - since, c.cmd.slice(prefix.length), ...args] as [number, string, ...unknown[]];
    });
}

export const WALKING_PAD_STATUS: WalkingPadStatus = {
  speed: 0,
  distance: 0,
  steps: 0,
  running_time: 0,
  last_set_speed: 2,
  belt_state: 'Standby',
  mode: 'Standby',
  asked_after_start: false,
};

export async function walkingPadFixture(
  options: {
    controlMode?: 'Quelmo' | 'AUTO';
    connected?: boolean;
    status?: Partial<WalkingPadStatus> | null;
    range?: { min_speed: number; max_speed: number; min_step: number } | null;
  } = {},
) {
  const native = new FakeNative().install();
  const connected = options.connected ?? true;
  const status = options.status === null ? null : { ...WALKING_PAD_STATUS, ...options.status };
  native
    .answer('walking_pad_is_connected', connected)
    .answer('walking_pad_get_status', connected ? status : null)
    .answer(
      'walking_pad_get_supported_speed_range',
      options.range === undefined ? { min_speed: 0.5, max_speed: 6, min_step: 0.1 } : options.range,
    );
  for (const cmd of ['connect', 'disconnect', 'set_mode', 'start_belt', 'set_speed', 'stop_belt'])
    native.answer(`walking_pad_${cmd}`, null);
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ walkingPad_controlMode: options.controlMode ?? 'Quelmo' });
  const service = new WalkingPadService();
  await service.init();
  const driver = new WalkingPadTreadmillDriver(service, settings);
  const notify = async (next: Partial<WalkingPadStatus> | null) => {
    native.emit(
      'walking-pad-status-updated-event',
      next === null ? null : { ...(service.state.value ?? WALKING_PAD_STATUS), ...next },
    );
    await settle();
  };
  return { native, settings, service, driver, notify, start: Date.now() };
}

export const FTMS_STATE: FTMSTreadmillState = {
  status: { type: 'Unknown' },
  speed: 0,
  total_distance: 0,
  elapsed_time: 0,
  steps: 0,
  max_speed: 0,
  min_speed: 0,
};

export async function ftmsFixture(
  options: {
    connected?: boolean;
    state?: Partial<FTMSTreadmillState> | null;
    range?: { min_speed: number; max_speed: number; min_step: number } | null;
    features?: string[] | null;
  } = {},
) {
  const native = new FakeNative().install();
  const connected = options.connected ?? true;
  native
    .answer('ftms_is_connected', connected)
    .answer('ftms_get_state', options.state === null ? null : { ...FTMS_STATE, ...options.state })
    .answer(
      'ftms_get_machine_features',
      options.features === undefined ? ['TotalDistanceSupported', 'StepCountSupported'] : options.features,
    )
    .answer('ftms_get_target_setting_features', ['SpeedTargetSettingSupported'])
    .answer(
      'ftms_get_supported_speed_range',
      options.range === undefined ? { min_speed: 0.5, max_speed: 6, min_step: 0.1 } : options.range,
    );
  for (const cmd of [
    'connect',
    'disconnect',
    'send_reset',
    'send_stop',
    'send_pause',
    'send_start',
    'send_set_target_speed',
  ]) {
    native.answer(`ftms_${cmd}`, null);
  }
  const service = new FtmsService();
  await service.init();
  const driver = new FtmsTreadmillDriver(service);
  const notify = async (next: Partial<FTMSTreadmillState>) => {
    native.emit('ftms-device-state-updated-event', { ...(service.state.value ?? FTMS_STATE), ...next });
    await settle();
  };
  return { native, service, driver, notify, start: Date.now() };
}
