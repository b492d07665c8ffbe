// The connection state of a treadmill device as its service keeps it: the native connected flag
// ("CONNECTED" or "DISCONNECTED"), and "CONNECTING" while the service's own connect runs.
import { type CommandResult, type EventAccessor, unwrapResult } from '../bridge/bindings';
import { errorText } from '../lib/errors';
import { logDebug, logError } from '../bridge/log';
import { DerivedNativeValue, NativeValue } from '../bridge/native-value';

export type DeviceConnectionState = 'DISCONNECTED' | 'CONNECTING' | 'CONNECTED';

export interface DeviceLinkCommands {
  isConnected(): Promise<boolean>;
  connectedEvent: EventAccessor<boolean>;
  connect(): Promise<CommandResult<null, string>>;
  disconnect(): Promise<CommandResult<null, string>>;
  logTag: string;
  /** Logs a failed connect (the services differ in level and text). */
  connectFailed(error: unknown): Promise<void>;
  disconnectFailedText: string;
}

export class DeviceLink {
  readonly connected: DerivedNativeValue<boolean, DeviceConnectionState>;
  /** Set when the link was let go while its connect still ran: the connect ends with a disconnect. */
  private abandoned = false;

  constructor(private readonly device: DeviceLinkCommands) {
    this.connected = new DerivedNativeValue(
      new NativeValue(() => device.isConnected(), device.connectedEvent, false, device.logTag),
      (flag: boolean): DeviceConnectionState => (flag ? 'CONNECTED' : 'DISCONNECTED'),
      'DISCONNECTED',
    );
  }

  get state(): DeviceConnectionState | null {
    return this.connected.value;
  }

  /** Connects, only from "DISCONNECTED"; the connected event moves the state on. */
  async connect(): Promise<void> {
    if (this.state !== 'DISCONNECTED') return;
    this.abandoned = false;
    this.connected.value = 'CONNECTING';
    try {
      await unwrapResult(this.device.connect());
    } catch (error) {
      await this.device.connectFailed(error);
      this.connected.value = 'DISCONNECTED';
      return;
    }
    // A device that was connected already answers at once and sends no event: read the
    // flag again, or the state would stay "CONNECTING" for good.
    try {
      await this.connected.sourceValue.fetch();
    } catch (error) {
      await logError(`Could not read the ${this.device.logTag} flag after connecting: ${errorText(error)}`);
      this.connected.value = 'DISCONNECTED';
    }
    if (this.abandoned) {
      this.abandoned = false;
      await this.disconnect();
    }
  }

  /**
   * Disconnects from "CONNECTED"; the connected event moves the state on. A connect still
   * running (a scan can take long) is marked abandoned and its link taken down when it ends,
   * so no treadmill stays connected with nobody watching its belt.
   */
  async disconnect(): Promise<void> {
    if (this.state === 'CONNECTING') {
      this.abandoned = true;
      return;
    }
    if (this.state !== 'CONNECTED') return;
    try {
      await unwrapResult(this.device.disconnect());
    } catch (error) {
      await logError(`${this.device.disconnectFailedText}${errorText(error)}`);
    }
  }
}

/**
 * Whether a connect failed for want of a Bluetooth adapter. The native side logs the adapter
 * going missing and coming back once each; the connect tried again every few seconds logs
 * these at Debug only.
 */
export function adapterMissing(error: unknown): boolean {
  return error === 'NO_ADAPTER_FOUND' || error === 'ADAPTER_INIT_FAILED';
}

/** What became of a speed sent to a treadmill. */
export type SpeedOutcome = 'written' | 'refused' | 'not written';

/**
 * The native answers of a command that was not written and need not be: a later one took its
 * place (a newer speed, or a stop that drops whatever waited), or a way out has begun, on which
 * only stops go out. No failure, only news.
 */
export const SUPERSEDED = 'SUPERSEDED';
export const STOPS_ONLY = 'STOPS_ONLY';
/** The native answer of a command for a treadmill that is not there (yet). */
export const DEVICE_NOT_CONNECTED = 'DEVICE_NOT_CONNECTED';

/**
 * Runs a device command; a refusal or failure is logged with `text`, never passed on. Answers
 * whether it was carried out, and the error when it was not. The answers in `news` (by default
 * SUPERSEDED and STOPS_ONLY) are logged at Debug.
 */
export async function sendLogged(
  text: string,
  command: () => Promise<CommandResult<unknown, unknown>>,
  news: readonly unknown[] = [SUPERSEDED, STOPS_ONLY],
): Promise<{ done: true } | { done: false; error: unknown }> {
  try {
    await unwrapResult(command());
    return { done: true };
  } catch (error) {
    await (news.includes(error) ? logDebug : logError)(`${text}${errorText(error)}`);
    return { done: false, error };
  }
}

/**
 * What a stop's answer may be besides success without anything going wrong: a stop also goes
 * where no treadmill is held, nor lost while held (nothing is there to stop), and to a treadmill
 * whose link is being set up.
 */
export const STOP_NEWS: readonly unknown[] = [SUPERSEDED, STOPS_ONLY, DEVICE_NOT_CONNECTED];
