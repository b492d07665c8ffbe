// The WalkingPad driver: while active, a 100 ms loop keeps the treadmill connected, in the mode
// the settings ask for, started or stopped as the target requires, and at the target speed.
import type { Subscription } from 'rxjs';
import type { SettingsReader } from '../../settings/ports';
import type { WalkingPadBeltState, WalkingPadMode, WalkingPadStatus } from '../../bridge/models';
import { logDebug } from '../../bridge/log';
import { roundHalfUp } from '../../lib/numbers';
import { sleep } from '../../lib/time';
import { DeviceDriver } from '../device-driver';
import type { DriverId } from '../driver';
import type { WalkingPadService } from './walking-pad-service';

const RUNNING_BELT_STATES: readonly WalkingPadBeltState[] = [
  'Running',
  'Countdown4',
  'Countdown3',
  'Countdown2',
  'Countdown1',
];

export const DEACTIVATION_PAUSE_MS = 2000;

function isRunning(status: WalkingPadStatus | null): boolean {
  return status !== null && status.mode !== 'Standby' && RUNNING_BELT_STATES.includes(status.belt_state);
}

/** The modes the treadmill may be in: the first is the one to set. */
function allowedModes(controlMode: string, target: number): WalkingPadMode[] {
  if (controlMode === 'AUTO') return ['Automatic'];
  // "Quelmo", and any other value a hand-edited file may hold: the app runs the belt.
  return target > 0 ? ['Manual'] : ['Manual', 'Standby'];
}

export class WalkingPadTreadmillDriver extends DeviceDriver {
  /** Set when the driver itself sent a stop or a mode change since the belt last stood. */
  private stopRequested = false;

  constructor(
    private readonly service: WalkingPadService,
    private readonly appSettings: SettingsReader,
  ) {
    super('Walking Pad Driver: ');
  }

  driverId(): DriverId {
    return 'WALKINGPAD';
  }

  // The target is stored before the line is logged: a tick during the log's round trip must
  // already see it.
  async setTargetSpeed(speed: number): Promise<void> {
    if (!this.storeTarget(speed)) return;
    await logDebug(`Walking Pad Driver: Setting target speed to ${speed}`);
  }

  protected follow(subscriptions: Subscription): void {
    subscriptions.add(
      this.service.supportedSpeedRange.value$.subscribe((range) =>
        this.patch({
          minSpeed: roundHalfUp(range?.min_speed ?? 0, 2),
          minSpeedStep: roundHalfUp(range?.min_step ?? 0, 2),
          maxSpeed: roundHalfUp(range?.max_speed ?? 0, 2),
        }),
      ),
    );
    let previous: WalkingPadStatus | null = null;
    subscriptions.add(
      this.service.state.value$.subscribe((status) => {
        this.watchForExternalStop(previous, status);
        previous = status;
        this.patch({
          connected: status !== null,
          running: isRunning(status),
          currentSpeed: status?.speed ?? 0,
          steps: status?.steps ?? 0,
          distance: status?.distance ?? 0,
          stepsSupported: true,
          distanceSupported: true,
        });
      }),
    );
  }

  async deactivateDriver(): Promise<void> {
    if (!this.stopActivity()) return;
    const connection = this.service.connected.value;
    if (connection === 'DISCONNECTED') return;
    if (connection === 'CONNECTING') {
      // Nothing to stop yet; the connect still running ends with a disconnect.
      await this.service.disconnect();
      this.resetState();
      return;
    }
    this.stopRequested = true;
    await this.service.stopBelt();
    await this.service.setMode('Standby');
    await sleep(DEACTIVATION_PAUSE_MS);
    await this.service.disconnect();
    this.resetState();
  }

  protected sendStop(): Promise<void> {
    this.stopRequested = true;
    return this.service.stopBelt();
  }

  // A belt that was running towards a target leaves its running states although the driver
  // sent no stop and no mode change: someone stopped it at the treadmill.
  private watchForExternalStop(previous: WalkingPadStatus | null, status: WalkingPadStatus | null): void {
    if (status === null || isRunning(status)) return;
    if (isRunning(previous) && this.target() > 0 && !this.stopRequested) {
      this.reportExternalStop(`belt ${status.belt_state}, mode ${status.mode}`);
    }
    this.stopRequested = false;
  }

  protected async tick(): Promise<void> {
    const connection = this.service.connected.value;
    if (connection === 'DISCONNECTED') {
      await this.loop.guarded('CONNECT', 3000, () => this.service.connect());
      return;
    }
    if (connection === 'CONNECTING') return;
    const status = this.service.state.value;
    if (!this.active || status === null) {
      await logDebug('Walking Pad Driver: No status available (yet)');
      return;
    }
    const target = this.target();
    const allowed = allowedModes(this.appSettings.state.walkingPad_controlMode, target);
    if (!allowed.includes(status.mode)) {
      await logDebug(`Walking Pad Driver: Not in correct mode (is ${status.mode}, should be ${allowed.join(',')})`);
      await this.loop.guarded('SET_MODE', 1000, () => {
        this.stopRequested = true;
        return this.service.setMode(allowed[0]);
      });
      return;
    }
    if (!this.active || status.mode === 'Automatic') return;
    const running = isRunning(status);
    if (target === 0 && (await this.stopUnwanted('Belt should not be running, but is running'))) return;
    if (target > 0 && !running) {
      await logDebug('Walking Pad Driver: Belt should be running, but is not running');
      // In Manual mode the pad takes a speed while standing and starts at it; it starts at the
      // speed it remembers otherwise, so a different one goes first.
      const remembered = Math.round(status.last_set_speed * 10) === Math.round(target * 10);
      await this.startThenSpeed(
        () => this.service.startBelt(),
        (speed) => this.service.setSpeed(speed),
        !remembered,
      );
      return;
    }
    if (target > 0) {
      await this.correctSpeed(status.speed, target, 'Speed deviation too high.', (speed) =>
        this.service.setSpeed(speed),
      );
    }
  }
}
