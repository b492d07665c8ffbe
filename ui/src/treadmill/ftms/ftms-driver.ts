// The FTMS driver: while active, a 100 ms loop keeps the treadmill connected, started or
// stopped as the target requires, and at the target speed.
import { type Subscription, combineLatest, skip } from 'rxjs';
import type { FTMSMachineStatusType, FTMSTreadmillState } from '../../bridge/models';
import { logDebug } from '../../bridge/log';
import { roundHalfUp } from '../../lib/numbers';
import { sleep } from '../../lib/time';
import { DeviceDriver } from '../device-driver';
import { type DriverId, targetWithinRange } from '../driver';
import type { FtmsService } from './ftms-service';

/** While the last machine status is one of these, the belt counts as not running. */
const STOPPING_STATUSES: readonly FTMSMachineStatusType[] = [
  'Reset',
  'StoppedOrPausedByUser',
  'StoppedBySafetyKey',
  'SpinDownStatus',
  'ControlPermissionLost',
];
/** Statuses that mean someone else stopped the belt or took control. */
const EXTERNAL_STOP_STATUSES: readonly FTMSMachineStatusType[] = [
  'StoppedBySafetyKey',
  'StoppedOrPausedByUser',
  'ControlPermissionLost',
];

export const DEACTIVATION_STEP_MS = 300;

export class FtmsTreadmillDriver extends DeviceDriver {
  constructor(private readonly service: FtmsService) {
    super('FTMS Treadmill Driver: ');
    this.state$
      .pipe(skip(1))
      .subscribe((state) => void logDebug(`FTMS Treadmill Driver: State changed: ${JSON.stringify(state)}`));
  }

  protected targetStored(speed: number): void {
    void logDebug(`FTMS Treadmill Driver: Target speed changed: ${speed}`);
  }

  driverId(): DriverId {
    return 'FTMS';
  }

  // The target is stored before the line is logged: a tick during the log's round trip must
  // already see it.
  async setTargetSpeed(speed: number): Promise<void> {
    if (!this.storeTarget(speed)) return;
    const target = targetWithinRange(speed, this.state);
    await logDebug(`FTMS Treadmill Driver: Setting target speed to ${target} (from ${speed})`);
  }

  async activateDriver(): Promise<void> {
    const wasActive = this.active;
    await super.activateDriver();
    if (!wasActive) await logDebug('FTMS Treadmill Driver: Activated');
  }

  protected follow(subscriptions: Subscription): void {
    const service = this.service;
    subscriptions.add(
      service.supportedSpeedRange.value$.subscribe((range) =>
        this.patch({
          minSpeed: roundHalfUp(range?.min_speed ?? 0, 2),
          minSpeedStep: roundHalfUp(range?.min_step ?? 0, 2),
          maxSpeed: roundHalfUp(range?.max_speed ?? 0, 2),
        }),
      ),
    );
    subscriptions.add(
      combineLatest([service.connected.value$, service.machineFeatures.value$]).subscribe(([connection, features]) =>
        this.patch({
          connected: connection === 'CONNECTED',
          stepsSupported: (features ?? []).includes('StepCountSupported'),
          distanceSupported: (features ?? []).includes('TotalDistanceSupported'),
        }),
      ),
    );
    let previous: FTMSTreadmillState | null = service.state.value;
    subscriptions.add(
      service.state.value$.subscribe((state) => {
        this.watchForExternalStop(previous, state);
        if ((previous?.speed ?? 0) === 0 && (state?.speed ?? 0) > 0) this.beltStarted();
        if (state !== null && state.speed === 0) this.beltStood();
        previous = state;
        this.patch({
          running: (state?.speed ?? 0) > 0,
          currentSpeed: roundHalfUp(state?.speed ?? 0, 2),
          steps: state?.steps ?? 0,
          stepsSupported: state?.steps !== undefined && state?.steps !== null,
          distance: state?.total_distance ?? 0,
        });
      }),
    );
  }

  async deactivateDriver(): Promise<void> {
    if (!this.stopActivity()) return;
    await this.setTargetSpeed(0);
    await sleep(DEACTIVATION_STEP_MS);
    await this.service.sendStop();
    await sleep(DEACTIVATION_STEP_MS);
    await this.service.sendReset();
    await sleep(DEACTIVATION_STEP_MS);
    await this.service.disconnect();
    this.resetState();
    await logDebug('FTMS Treadmill Driver: Deactivated');
  }

  protected sendStop(): Promise<void> {
    return this.service.sendStop();
  }

  /**
   * A stop outside the app, while the app wants the belt running: a new machine status that
   * says so, or, since many treadmills send no machine status at all, a belt that ran and now
   * stands. A belt that stands while the app's own start or stop is under way is the app's doing
   * (a start that ramps slowly, a stop the treadmill shows late).
   */
  private watchForExternalStop(previous: FTMSTreadmillState | null, state: FTMSTreadmillState | null): void {
    if (state === null || this.target() <= 0) return;
    const type = state.status.type;
    if (type !== previous?.status.type && EXTERNAL_STOP_STATUSES.includes(type)) {
      this.reportExternalStop(type);
    } else if ((previous?.speed ?? 0) > 0 && state.speed === 0 && !this.commandUnderWay) {
      this.reportExternalStop('belt standing without a stop from the app');
    }
  }

  protected async tick(): Promise<void> {
    const connection = this.service.connected.value;
    if (connection === 'DISCONNECTED') {
      if (!this.loop.elapsed('CONNECT', 3000)) return;
      await logDebug('FTMS Treadmill Driver: Connecting to FTMS device');
      await this.loop.guarded('CONNECT', 3000, () => this.service.connect());
      return;
    }
    if (connection === 'CONNECTING') return;
    const state = this.service.state.value;
    if (!this.active || state === null) return;
    const target = this.target();
    // A belt that moves (or was started) while the target is 0 is stopped whatever the last
    // status said.
    if (target === 0 && (await this.stopUnwanted("Belt running but shouldn't be"))) return;
    if (!this.active || target === 0) return;
    const beltRunning = state.speed > 0 && !STOPPING_STATUSES.includes(state.status.type);
    if (!beltRunning) {
      await logDebug('FTMS Treadmill Driver: Belt not running, but should be');
      // A treadmill takes a target speed while standing and starts at it.
      await this.startThenSpeed(
        () => this.service.sendStart(),
        (speed) => this.service.sendTargetSpeed(speed),
        true,
      );
      return;
    }
    await this.correctSpeed(state.speed, target, 'Speed deviation too high', (speed) =>
      this.service.sendTargetSpeed(speed),
    );
  }
}
