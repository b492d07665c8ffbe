// The FTMS driver: while active, a 100 ms loop keeps the treadmill connected and, as the shared
// device driver decides, writes the start asked for, stops a belt that should stand and sends
// the target again after drift.
import { type Subscription, combineLatest, skip } from 'rxjs';
import type { FTMSMachineStatusType, FTMSTreadmillState } from '../../bridge/models';
import { logDebug } from '../../bridge/log';
import { deepEqual } from '../../lib/equal';
import { roundHalfUp } from '../../lib/numbers';
import { sleep } from '../../lib/time';
import { DeviceDriver } from '../device-driver';
import type { SpeedOutcome } from '../device-link';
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

/**
 * Whether `state` came with a data report (as of `previous`): a data report changes the held
 * speed or counters (the native side leaves out one that changes nothing), a machine status
 * the status, or nothing at all when the treadmill repeats it.
 */
function isDataReport(previous: FTMSTreadmillState | null, state: FTMSTreadmillState): boolean {
  return previous !== null && deepEqual(previous.status, state.status) && !deepEqual(previous, state);
}

/**
 * Whether the speed `state` holds was reported before its last stopping status (`before`: as of
 * `previous`). A machine status carries no speed: a status that follows a stop ("target speed
 * changed", "started") comes with the speed from before the stop until the next data report.
 */
function speedFromBeforeStop(previous: FTMSTreadmillState | null, state: FTMSTreadmillState, before: boolean): boolean {
  if (isDataReport(previous, state)) return false;
  return STOPPING_STATUSES.includes(state.status.type) || before;
}

/**
 * The status of `state` when it came with a stop status by someone else: every status the
 * treadmill sends is news, one of the same type as the one before too (a console's stop after the
 * answer to the app's own, a pause after a stop).
 */
function stopStatusOf(previous: FTMSTreadmillState | null, state: FTMSTreadmillState): string | undefined {
  const type = state.status.type;
  return !isDataReport(previous, state) && EXTERNAL_STOP_STATUSES.includes(type) ? type : undefined;
}

export const DEACTIVATION_STEP_MS = 300;

export class FtmsTreadmillDriver extends DeviceDriver {
  /** The held speed is from before the last stopping status: the belt counts as standing. */
  private speedBeforeStop = false;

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
    // The held state is the treadmill of before until it reports: its counters count, its
    // speed does not.
    let previous: FTMSTreadmillState | null = service.state.value;
    let reported = false;
    this.speedBeforeStop = false;
    subscriptions.add(
      service.state.value$.subscribe((state) => {
        // A state may come while this one is handled (the answer to a stop written from here):
        // each is compared with the one before it, and the newest one's fields stay.
        const before = previous;
        const wasReported = reported;
        previous = state;
        reported = true;
        const dataReport = state !== null && wasReported && isDataReport(before, state);
        this.speedBeforeStop = state !== null && speedFromBeforeStop(before, state, this.speedBeforeStop);
        if (dataReport) this.speedReported(state.speed);
        if (state !== null && wasReported)
          this.beltReported(this.beltRuns(state), state.speed, this.stopByOthers(before, state));
        else if (state !== null && service.connected.value === 'CONNECTED')
          this.beltHeld(this.beltRuns(state), state.speed);
        if (previous !== state) return;
        this.patch(
          {
            running: wasReported && (state?.speed ?? 0) > 0,
            currentSpeed: wasReported ? roundHalfUp(state?.speed ?? 0, 2) : 0,
            steps: state?.steps ?? 0,
            stepsSupported: state?.steps !== undefined && state?.steps !== null,
            distance: state?.total_distance ?? 0,
          },
          dataReport,
        );
      }),
    );
  }

  async deactivateDriver(): Promise<void> {
    if (!this.stopActivity()) return;
    await this.setTargetSpeed(0);
    await sleep(DEACTIVATION_STEP_MS);
    // Without a link the belt's stop was written when the link went; a switch keeps none for its return.
    if (this.service.connected.value !== 'DISCONNECTED') await this.service.sendStop();
    await sleep(DEACTIVATION_STEP_MS);
    await this.service.sendReset();
    await sleep(DEACTIVATION_STEP_MS);
    await this.service.disconnect();
    this.resetState();
    await logDebug('FTMS Treadmill Driver: Deactivated');
  }

  /**
   * The belt runs as the treadmill last told it: a speed reported since its last stop status,
   * and no status since that says it stops, unless the app wrote a start since: a data report
   * with a speed above 0 after the start shows the start followed, "started" status or not.
   */
  private beltRuns(state: FTMSTreadmillState): boolean {
    if (!(state.speed > 0) || this.speedBeforeStop) return false;
    return !STOPPING_STATUSES.includes(state.status.type) || this.startWritten();
  }

  /**
   * A stop status `state` came with that someone else caused. A treadmill answers the app's own
   * stop with "stopped by the user" too, and that answer can come after a new start was asked:
   * the first such status after a recent stop of the app's is its answer, no stop.
   */
  private stopByOthers(previous: FTMSTreadmillState | null, state: FTMSTreadmillState): string | undefined {
    const status = stopStatusOf(previous, state);
    return status === 'StoppedOrPausedByUser' && this.answersOwnStop() ? undefined : status;
  }

  protected sendStop(): Promise<void> {
    return this.service.sendStop();
  }

  protected sendStart(): Promise<void> {
    return this.service.sendStart();
  }

  protected sendSpeed(speed: number, mayGo: () => boolean): Promise<SpeedOutcome> {
    return this.service.sendTargetSpeed(speed, mayGo);
  }

  protected readyToStart(): boolean {
    return this.service.connected.value === 'CONNECTED' && this.service.state.value !== null;
  }

  protected linkUp(): boolean {
    return this.service.connected.value !== 'DISCONNECTED';
  }

  /** A treadmill takes a target speed while standing and starts at it: it always goes first. */
  protected startsAt(): boolean {
    return false;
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
    this.control(state.speed, this.beltRuns(state), true, "Belt running but shouldn't be");
  }
}
