// Everything the UI knows about a WalkingPad, and the only caller of its native commands.
// Commands never fail towards their caller: a failure is logged, so no control loop stops.
import { type CommandResult, commands, events } from '../../bridge/bindings';
import type { WalkingPadMode, WalkingPadStatus, WalkingPadSupportedSpeedRange } from '../../bridge/models';
import { errorText } from '../../lib/errors';
import { logDebug, logError } from '../../bridge/log';
import { NativeValue } from '../../bridge/native-value';
import { adapterMissing, DeviceLink, sendLogged } from '../device-link';

export class WalkingPadService {
  /** The last frame command made; sendLogged never rejects. */
  private frames: Promise<void> = Promise.resolve();
  private readonly link = new DeviceLink({
    isConnected: () => commands.walkingPadIsConnected(),
    connectedEvent: events.walkingPadDeviceConnectionStatusUpdatedEvent,
    connect: () => commands.walkingPadConnect(),
    disconnect: () => commands.walkingPadDisconnect(),
    logTag: 'WalkingPadConnected',
    // No WalkingPad in range is the normal answer while none is switched on.
    connectFailed: (error) =>
      (error === 'DEVICE_NOT_FOUND' || adapterMissing(error) ? logDebug : logError)(
        `Could not connect to WalkingPad: ${errorText(error)}`,
      ),
    disconnectFailedText: 'Could not disconnect from WalkingPad: ',
  });
  readonly connected = this.link.connected;
  readonly state = new NativeValue<WalkingPadStatus | null>(
    () => commands.walkingPadGetStatus(),
    events.walkingPadStatusUpdatedEvent,
    null,
    'WalkingPadStatus',
  );
  readonly supportedSpeedRange = new NativeValue<WalkingPadSupportedSpeedRange | null>(
    () => commands.walkingPadGetSupportedSpeedRange(),
    events.walkingPadDeviceSupportedSpeedRangeUpdatedEvent,
    null,
    'WalkingPadSupportedSpeedRange',
  );
  async init(): Promise<void> {
    try {
      await Promise.all([this.connected.init(), this.state.init(), this.supportedSpeedRange.init()]);
    } catch (error) {
      await logError(`Failed to initialize WalkingPad service: ${errorText(error)}`);
    }
  }

  connect(): Promise<void> {
    return this.link.connect();
  }

  disconnect(): Promise<void> {
    return this.link.disconnect();
  }

  startBelt(): Promise<void> {
    return this.queued('Could not start belt: ', () => commands.walkingPadStartBelt());
  }

  stopBelt(): Promise<void> {
    return this.queued('Could not stop belt: ', () => commands.walkingPadStopBelt());
  }

  setSpeed(speed: number): Promise<void> {
    return this.queued('Could not set speed: ', () => commands.walkingPadSetSpeed(speed));
  }

  setMode(mode: WalkingPadMode): Promise<void> {
    return this.queued('Could not set mode: ', () => commands.walkingPadSetMode(mode));
  }

  /**
   * The frame commands reach the native queue in the order they were made: each is sent once
   * the one before it answered (at once: it answers when its frame is queued). Sent side by
   * side, a speed made just before a stop could be queued after it and move the belt again.
   */
  private queued(text: string, command: () => Promise<CommandResult<unknown, unknown>>): Promise<void> {
    const sent = this.frames.then(() => sendLogged(text, command));
    this.frames = sent;
    return sent;
  }
}
