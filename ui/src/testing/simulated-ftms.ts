// A simulated FTMS treadmill behind the fake native side: it answers the commands the FTMS
// device service calls and sends the events it follows, as the native module does. The
// treadmill remembers the last target speed and starts at it; a start counts down before the
// belt turns (0 speed reported meanwhile); Treadmill Data goes out every 1000 ms while connected,
// only when it changed (the first one after a connect always); each machine status goes out
// at once. The connect resets the treadmill, as the native connect does.
import type { FTMSMachineStatusType, FTMSTreadmillState } from '../bridge/models';
import { clamp, roundHalfUp } from '../lib/numbers';
import { SimulatedTreadmill } from './belt-simulator';
import type { Timeline } from './belt-timeline';
import { FTMS_STATE } from './device-fixture';
import type { FakeNative } from './fake-native';

export const FTMS_REPORT_MS = 1000;
const FTMS_RANGE = { min_speed: 0.8, max_speed: 8, min_step: 0.1 };
const STATE_EVENT = 'ftms-device-state-updated-event';

type Belt = 'standing' | 'starting' | 'running';

export class SimulatedFtms extends SimulatedTreadmill {
  private belt: Belt = 'standing';
  private speed = 0;
  /** The target speed the treadmill was last sent; it starts at it. */
  private remembered = 0;
  private ramp: ReturnType<typeof setTimeout> | undefined;
  /** What the treadmill reports; speed and counters follow the belt at each report. */
  private data: FTMSTreadmillState = { ...FTMS_STATE };
  /** The Treadmill Data last sent since the connect; undefined: none yet. */
  private lastSent: string | undefined;

  constructor(native: FakeNative, timeline: Timeline) {
    super('FTMS', native, timeline, FTMS_RANGE, FTMS_REPORT_MS);
    native
      .on('ftms_connect', () => this.connect())
      .on('ftms_disconnect', () => this.disconnect())
      .on('ftms_is_connected', () => this.connected)
      .on('ftms_get_state', () => (this.connected ? this.data : null))
      .on('ftms_get_machine_features', () => (this.connected ? ['TotalDistanceSupported'] : null))
      .on('ftms_get_target_setting_features', () => (this.connected ? ['SpeedTargetSettingSupported'] : null))
      .on('ftms_get_supported_speed_range', () => (this.connected ? this.range : null))
      .on('ftms_send_start', () => this.write('start', 'send_start', () => this.start()))
      .on('ftms_send_stop', () => this.write('stop', 'send_stop', () => this.halt()))
      .on('ftms_send_pause', () => this.write('stop', 'send_pause', () => this.halt()))
      .on('ftms_send_reset', () =>
        this.write('reset', 'send_reset', () => {
          this.halt();
          this.remembered = 0;
          this.status('Reset');
        }),
      )
      .on('ftms_send_set_target_speed', ({ speed }) =>
        this.write('speed', `send_set_target_speed ${speed}`, () => this.target(speed as number), speed as number),
      );
  }

  get moving(): boolean {
    return this.belt !== 'standing';
  }

  stopAtConsole(withStatus: string | null): void {
    this.note(`stopped at the console${withStatus ? ` (${withStatus})` : ''}`);
    this.halt();
    if (withStatus && this.connected) this.status(withStatus as FTMSMachineStatusType);
  }

  speedAtConsole(speed: number): void {
    if (this.belt !== 'running') return;
    this.remembered = this.speed = clamp(speed, this.range.min_speed, this.range.max_speed);
    this.note(`speed changed at the console to ${this.speed}`);
  }

  protected linkUp(): void {
    // The native connect resets the treadmill and reports its status before the connection.
    this.data = { ...FTMS_STATE };
    this.lastSent = undefined;
    this.halt();
    this.remembered = 0;
    this.status('Reset');
    this.emit('ftms-device-connection-status-updated-event', true);
    this.emit('ftms-device-machine-features-updated-event', ['TotalDistanceSupported']);
    this.emit('ftms-device-target-setting-features-updated-event', ['SpeedTargetSettingSupported']);
    this.emit('ftms-device-supported-speed-range-updated-event', this.range);
  }

  protected linkDown(): void {
    this.halt();
    this.emit('ftms-device-supported-speed-range-updated-event', null);
    this.emit('ftms-device-connection-status-updated-event', false);
  }

  protected report(): void {
    const speed = this.belt === 'running' ? this.speed : 0;
    this.data = {
      ...this.data,
      speed,
      total_distance: Math.round(this.data.total_distance + (speed * FTMS_REPORT_MS) / 3600),
      elapsed_time: this.data.elapsed_time + (this.belt === 'standing' ? 0 : 1),
    };
    const text = JSON.stringify(this.data);
    if (text === this.lastSent) return;
    this.timeline.reported(this.device, speed);
    if (this.lastSent === undefined || JSON.parse(this.lastSent).speed !== speed) this.note(`reports speed ${speed}`);
    this.lastSent = text;
    this.emit(STATE_EVENT, this.data);
  }

  private status(type: FTMSMachineStatusType): void {
    this.data = { ...this.data, status: { type } };
    this.note(`reports status ${type}`);
    this.emit(STATE_EVENT, this.data);
  }

  private start(): void {
    if (this.belt !== 'standing') return;
    const ramp = this.nextRampMs;
    this.nextRampMs = 0;
    if (ramp === Infinity) {
      this.note('ignores the start');
      return;
    }
    this.belt = 'starting';
    this.status('StartedOrResumedByUser');
    if (ramp === 0) this.run();
    else this.ramp = setTimeout(() => this.run(), ramp);
  }

  private run(): void {
    this.ramp = undefined;
    this.belt = 'running';
    this.speed = this.remembered > 0 ? this.remembered : this.range.min_speed;
    this.note(`belt running at ${this.speed}`);
  }

  private target(speed: number): void {
    this.remembered = speed > 0 ? roundHalfUp(clamp(speed, this.range.min_speed, this.range.max_speed), 2) : 0;
    if (this.belt !== 'running') return;
    if (this.remembered === 0) this.halt();
    else this.speed = this.remembered;
  }

  /** The belt stands, whatever it did. */
  private halt(): void {
    clearTimeout(this.ramp);
    this.ramp = undefined;
    if (this.belt === 'standing') return;
    this.belt = 'standing';
    this.speed = 0;
    this.note('belt standing');
  }
}
