// What every treadmill driver offers the treadmill service, and the state it reports.
import type { Observable } from 'rxjs';
import { clamp } from '../lib/numbers';

export type DriverId = 'WALKINGPAD' | 'FTMS' | 'VIRTUAL';

/** A driver's report; speeds km/h, distances metres. */
export interface DriverState {
  connected: boolean;
  running: boolean;
  currentSpeed: number;
  minSpeed: number;
  minSpeedStep: number;
  /** 0 while unknown. */
  maxSpeed: number;
  /** Absent: false. */
  stepsSupported?: boolean;
  /** The device's own counter; it may fall back to 0. */
  steps?: number;
  distanceSupported?: boolean;
  distance?: number;
}

export interface TreadmillDriver {
  driverId(): DriverId;
  /** Starts the driver's loop; completes once it runs. Never fails. */
  activateDriver(): Promise<void>;
  /** Stops the belt and lets the device go; completes when that is done. Never fails. */
  deactivateDriver(): Promise<void>;
  /** The speed to bring the belt to; 0: stopped. */
  setTargetSpeed(speed: number): Promise<void>;
  /**
   * A new start request (START) for the target in force: while the belt is not seen running, or
   * reports have shown it being stopped at the treadmill, its start is written again, also when an
   * earlier start is still under way. A belt running under the app's start needs none.
   */
  requestStart(): void;
  /** The user's speed limit in force (km/h; 0: none yet): a belt reported above it is held to it. */
  setSpeedLimit(limit: number): void;
  /**
   * The app's stop: the target is 0, a speed still to follow a start is dropped, and the stop
   * goes to the treadmill at once, whatever the link (the native side keeps a stop asked while
   * the link of the treadmill it held is down, for that link's return). Never fails.
   */
  stop(): Promise<void>;
  /** The latest state at once, then each change. */
  readonly state$: Observable<DriverState>;
  /**
   * Stops the app did not ask for (a safety key, the treadmill's own stop button, a start the
   * belt never followed, a lost or silent link), and the driver's own stop of a belt that would
   * not come down to the limit (LIMIT_NOT_HELD); the treadmill service then sets the target to
   * 0, so the belt is not restarted.
   */
  readonly externalStops$?: Observable<string>;
}

/**
 * A belt this close to its target is left alone, and one this far above the limit is held to it
 * (km/h): a noisy report must neither start a correction nor stop a belt.
 */
export const SPEED_TOLERANCE = 0.4;

/**
 * A start whose belt is not seen running within this long after it was written was stopped at
 * the treadmill, or the treadmill did not take it: long enough for a treadmill slow to show its
 * start, a countdown and a slow ramp. A start the treadmill was never ready for is given up as
 * long after it was asked.
 */
export const START_TIMEOUT_MS = 10_000;
/** The reason of the external stop a driver reports for a start its belt did not follow in time. */
export const START_NOT_FOLLOWED = 'start not followed';
/**
 * The reason of the stop a driver made of a belt that stayed above the limit (its treadmill
 * refused or ignored the speed): the driver has said why in a Warn line of its own.
 */
export const LIMIT_NOT_HELD = 'limit not held';

/**
 * The target a device driver uses for a requested speed: 0 stays 0, any other speed is held
 * within the device's range; with no range known (maximum 0) every request gives 0.
 */
export function targetWithinRange(requested: number, state: Pick<DriverState, 'minSpeed' | 'maxSpeed'>): number {
  if (requested === 0 || state.maxSpeed <= 0) return 0;
  return clamp(requested, state.minSpeed, state.maxSpeed);
}
