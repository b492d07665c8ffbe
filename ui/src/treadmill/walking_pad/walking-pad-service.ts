// Everything the UI knows about a WalkingPad, and the only caller of its native commands.
// Commands never fail towards their caller: a failure is logged, so no control loop stops.
import { type CommandResult, commands, events } from '../../bridge/bindings';
import type { WalkingPadMode, WalkingPadStatus, WalkingPadSupportedSpeedRange } from '../../bridge/models';
import { errorText } from '../../lib/errors';
import { sleep } from '../../lib/time';
import { logDebug, logError } from '../../bridge/log';
import { NativeValue } from '../../bridge/native-value';
import { adapterMissing, DeviceLink, STOP_NEWS, sendLogged } from '../device-link';

type FrameKind = 'stop' | 'speed' | 'start' | 'mode';

/** How long a frame command waits for the answer to the one before it. */
const FRAME_ORDER_WAIT_MS = 50;

export class WalkingPadService {
  /** The last frame command made; sendLogged never rejects. */
  private frames: Promise<void> = Promise.resolve();
  /** How many frame commands of each kind were made. */
  private readonly made: Record<FrameKind, number> = { stop: 0, speed: 0, start: 0, mode: 0 };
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

  /** Resolves once the start's frame is queued; a status says when it was written (`asked_after_start`). */
  startBelt(): Promise<void> {
    return this.queued('start', 'Could not start belt: ', () => commands.walkingPadStartBelt());
  }

  /** Goes out during a connect too: the pad is held from the start of its set-up. */
  stopBelt(): Promise<void> {
    return this.queued('stop', 'Could not stop belt: ', () => commands.walkingPadStopBelt(), STOP_NEWS);
  }

  setSpeed(speed: number): Promise<void> {
    return this.queued('speed', 'Could not set speed: ', () => commands.walkingPadSetSpeed(speed));
  }

  setMode(mode: WalkingPadMode): Promise<void> {
    return this.queued('mode', 'Could not set mode: ', () => commands.walkingPadSetMode(mode));
  }

  /**
   * The frame commands reach the native queue in the order they were made: each is sent once
   * the one before it answered, which it does as soon as its frame is queued. Sent side by side,
   * a start made just before a stop could be queued after it and move the belt again. An answer
   * that does not come within FRAME_ORDER_WAIT_MS holds nothing up: a stop waits no longer for
   * it. While a frame waits its turn, the native queue's rules hold here too: a stop made after
   * it drops it, and so does a newer speed a speed.
   */
  private queued(
    kind: FrameKind,
    text: string,
    command: () => Promise<CommandResult<unknown, unknown>>,
    news?: readonly unknown[],
  ): Promise<void> {
    const made = { stops: this.made.stop, speeds: ++this.made[kind] };
    const stale = () =>
      (kind !== 'stop' && this.made.stop !== made.stops) || (kind === 'speed' && this.made.speed !== made.speeds);
    const sent = Promise.race([this.frames, sleep(FRAME_ORDER_WAIT_MS)]).then(async () => {
      if (!stale()) await sendLogged(text, command, news);
    });
    this.frames = sent;
    return sent;
  }
}
