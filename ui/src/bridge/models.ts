// The JSON forms of the native side's records and enumerations, as commands answer them and
// events carry them. Speeds are km/h, distances metres, times seconds.

export const WALKING_PAD_MODES = ['Automatic', 'Manual', 'Standby'] as const;
export type WalkingPadMode = (typeof WALKING_PAD_MODES)[number];

export const WALKING_PAD_BELT_STATES = [
  'Stopped',
  'Running',
  'Standby',
  'Countdown4',
  'Countdown3',
  'Countdown2',
  'Countdown1',
  'Unknown',
] as const;
export type WalkingPadBeltState = (typeof WALKING_PAD_BELT_STATES)[number];

export interface WalkingPadStatus {
  speed: number;
  distance: number;
  steps: number;
  running_time: number;
  last_set_speed: number;
  belt_state: WalkingPadBeltState;
  mode: WalkingPadMode;
  /**
   * The request this status answers went out after the latest start frame queued had been
   * written: it shows what the pad did with that start. False while that start waits, or once
   * it was dropped.
   */
  asked_after_start: boolean;
}

export interface SupportedSpeedRange {
  min_speed: number;
  max_speed: number;
  min_step: number;
}
export type WalkingPadSupportedSpeedRange = SupportedSpeedRange;
export type FTMSSupportedSpeedRange = SupportedSpeedRange;

export const FTMS_MACHINE_STATUS_TYPES = [
  'Unknown',
  'Reset',
  'StoppedOrPausedByUser',
  'StoppedBySafetyKey',
  'StartedOrResumedByUser',
  'TargetSpeedChanged',
  'TargetInclineChanged',
  'TargetResistanceLevelChanged',
  'TargetPowerChanged',
  'TargetHeartRateChanged',
  'TargetedExpendedEnergyChanged',
  'TargetedNumberOfStepsChanged',
  'TargetedNumberOfStridesChanged',
  'TargetedDistanceChanged',
  'TargetedTrainingTimeChanged',
  'TargetedTimeInTwoHeartRateZonesChanged',
  'TargetedTimeInThreeHeartRateZonesChanged',
  'TargetedTimeInFiveHeartRateZonesChanged',
  'IndoorBikeSimulationParametersChanged',
  'WheelCircumferenceChanged',
  'SpinDownStatus',
  'TargetedCadenceChanged',
  'ControlPermissionLost',
] as const;
export type FTMSMachineStatusType = (typeof FTMS_MACHINE_STATUS_TYPES)[number];

/** The last Fitness Machine Status notification; `params` only where the status has any. */
export interface FTMSMachineStatus {
  type: FTMSMachineStatusType;
  params?: unknown;
}

export interface FTMSTreadmillState {
  status: FTMSMachineStatus;
  speed: number;
  total_distance: number;
  elapsed_time: number;
  steps: number | null;
  max_speed: number;
  min_speed: number;
}

/** One name per bit of the Fitness Machine Features field, each ending in "Supported". */
export type FTMSMachineFeature = `${string}Supported`;
/** One name per bit of the Target Setting Features field. */
export type FTMSTargetSettingFeature = `${string}Supported`;

export const SUPPORTED_OSC_TYPES = ['INT', 'FLOAT', 'BOOLEAN', 'STRING'] as const;
export type SupportedOscType = (typeof SUPPORTED_OSC_TYPES)[number];

export const OSC_VALUE_KINDS = ['int', 'float', 'string', 'boolean', 'unsupported'] as const;
export interface OSCValue {
  kind: (typeof OSC_VALUE_KINDS)[number];
  value: string | null;
}
export interface OSCMessage {
  address: string;
  values: OSCValue[];
}

export const INPUT_MODES = ['VRChatOSC', 'XInput'] as const;
export type InputMode = (typeof INPUT_MODES)[number];

export type ConnectGamepadError = 'AlreadyConnecting' | 'VigemNotInstalled' | { VigemInitError: string };

export const OPENVR_STATUSES = ['Inactive', 'Initializing', 'Initialized'] as const;
export type OpenVRStatus = (typeof OPENVR_STATUSES)[number];

export const WEB_SOCKET_SERVER_STATUSES = ['Stopped', 'Started', 'BindingFailed'] as const;
export type WebSocketServerStatus = (typeof WEB_SOCKET_SERVER_STATUSES)[number];
export type WebSocketServerStartError = 'AlreadyStarted' | 'BindingFailed';
export type WebSocketServerStopError = 'NotStarted';

/** A device or socket failure: an upper-case code, optionally ": " and a detail. */
export type ErrorCode = string;
