// The WalkingPad driver: while active, a 100 ms loop keeps the treadmill connected and in the
// mode the settings ask for and, as the shared device driver decides, writes the start asked
// for, stops a belt that should stand and sends the target again after drift.
import type { Subscription } from 'rxjs';
import type { SettingsReader } from '../../settings/ports';
import type { WalkingPadBeltState, WalkingPadMode, WalkingPadStatus } from '../../bridge/models';
import { logDebug } from '../../bridge/log';
import { roundHalfUp } from '../../lib/numbers';
import { sleep } from '../../lib/time';
import { DeviceDriver } from '../device-driver';
import type { SpeedOutcome } from '../device-link';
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
    // The held status is the pad of before until it reports: its counters count, its speed does not.
    let reported = false;
    subscriptions.add(
      this.service.state.value$.subscribe((status) => {
        // While a start is under way, only a status asked after its frame went out shows what the
        // pad did with it: the pad answers late and in order, and may show its start late.
        const report = status !== null && reported && this.startShownBy(status);
        // Every status tells the belt's speed as the pad answered, late or not: the limit goes by it.
        if (status !== null && reported) this.speedReported(status.speed);
        if (report) {
          const standing = `belt ${status.belt_state}, mode ${status.mode}`;
          this.beltReported(isRunning(status), status.speed, undefined, standing);
        } else if (status !== null && !reported) {
          this.beltHeld(isRunning(status), status.speed);
        }
        this.patch(
          {
            connected: status !== null,
            running: reported && isRunning(status),
            currentSpeed: reported ? (status?.speed ?? 0) : 0,
            steps: status?.steps ?? 0,
            distance: status?.distance ?? 0,
            stepsSupported: true,
            distanceSupported: true,
          },
          report,
        );
        reported = true;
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
    await this.service.stopBelt();
    await this.service.setMode('Standby');
    await sleep(DEACTIVATION_PAUSE_MS);
    await this.service.disconnect();
    this.resetState();
  }

  protected sendStop(): Promise<void> {
    return this.service.stopBelt();
  }

  protected sendStart(): Promise<void> {
    return this.service.startBelt();
  }

  /** The pad answers no frame: a speed queued for it counts as written. */
  protected async sendSpeed(speed: number): Promise<SpeedOutcome> {
    await this.service.setSpeed(speed);
    return 'written';
  }

  /** The app runs the belt and the pad is in Manual mode, which the tick brings it to first. */
  protected readyToStart(): boolean {
    const status = this.service.state.value;
    return this.appRunsBelt() && status?.mode === 'Manual';
  }

  /** In Manual mode the pad takes a speed while standing and starts at the speed it remembers. */
  protected startsAt(speed: number): boolean {
    const remembered = this.service.state.value?.last_set_speed ?? 0;
    return Math.round(remembered * 10) === Math.round(speed * 10);
  }

  /** In its own automatic mode the pad ignores speeds. */
  protected speedTaken(): boolean {
    return this.service.state.value?.mode !== 'Automatic';
  }

  protected linkUp(): boolean {
    return this.service.connected.value !== 'DISCONNECTED';
  }

  /**
   * `status` shows the belt as the start the app wrote last left it: none was written since the
   * app's last stop (or the belt ran already), or it was asked after that start's frame was
   * written. Until the start command has answered (its frame queued), the status's word is about
   * an earlier start.
   */
  private startShownBy(status: WalkingPadStatus): boolean {
    const command = this.startCommand();
    return command === 'none' || (command === 'answered' && status.asked_after_start);
  }

  private appRunsBelt(): boolean {
    return this.appSettings.state.walkingPad_controlMode !== 'AUTO';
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
    const allowed = allowedModes(this.appSettings.state.walkingPad_controlMode, this.target());
    if (!allowed.includes(status.mode)) {
      void logDebug(`Walking Pad Driver: Not in correct mode (is ${status.mode}, should be ${allowed.join(',')})`);
      // In its own automatic mode (its mode button) the pad ignores a start: one written and not
      // yet shown waits for Manual and goes out again.
      if (status.mode === 'Automatic' && allowed[0] === 'Manual') this.startWaitsForMode();
      // A mode frame is no stop and no start: a stop at the pad after it is still a stop there.
      // Not waited for: a pad answering late must not hold up the next tick.
      void this.loop.guarded('SET_MODE', 1000, () => this.service.setMode(allowed[0]));
      return;
    }
    this.control(
      status.speed,
      isRunning(status),
      status.mode !== 'Automatic',
      'Belt should not be running, but is running',
    );
  }
}
