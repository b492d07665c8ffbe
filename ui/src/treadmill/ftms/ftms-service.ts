// Everything the UI knows about an FTMS treadmill, and the only caller of its native commands.
// Control-point commands go out only while connected, a stop whatever the link's state (the native
// side keeps one asked without a link for its return); failures are logged, never passed on.
// At most one target speed waits here: it goes out once the one before it was answered, a
// newer speed takes its place and a stop drops it, as the native control point does with its
// own queue; so a stream of targets never piles up in front of a stop.
import { type CommandResult, commands, events } from '../../bridge/bindings';
import type {
  FTMSMachineFeature,
  FTMSSupportedSpeedRange,
  FTMSTargetSettingFeature,
  FTMSTreadmillState,
} from '../../bridge/models';
import { errorText } from '../../lib/errors';
import { LatestCall } from '../../lib/latest-call';
import { logDebug, logError } from '../../bridge/log';
import { NativeValue } from '../../bridge/native-value';
import { adapterMissing, DeviceLink, STOP_NEWS, type SpeedOutcome, sendLogged } from '../device-link';

/** The native answer of a procedure the treadmill answered with an error result code. */
const REFUSED = 'CONTROL_POINT_REJECTED';

export class FtmsService {
  private readonly link = new DeviceLink({
    isConnected: () => commands.ftmsIsConnected(),
    connectedEvent: events.ftmsDeviceConnectionStatusUpdatedEvent,
    connect: () => commands.ftmsConnect(),
    disconnect: () => commands.ftmsDisconnect(),
    logTag: 'FtmsConnected',
    connectFailed: (error) =>
      (adapterMissing(error) ? logDebug : logError)(`Failed to connect to FTMS device: ${errorText(error)}`),
    disconnectFailedText: 'Failed to disconnect from FTMS device: ',
  });
  readonly connected = this.link.connected;
  readonly state = new NativeValue<FTMSTreadmillState | null>(
    () => commands.ftmsGetState(),
    events.ftmsDeviceStateUpdatedEvent,
    null,
    'FtmsTreadmillState',
  );
  readonly machineFeatures = new NativeValue<FTMSMachineFeature[] | null>(
    () => commands.ftmsGetMachineFeatures(),
    events.ftmsDeviceMachineFeaturesUpdatedEvent,
    null,
    'FtmsMachineFeatures',
  );
  readonly targetSettingFeatures = new NativeValue<FTMSTargetSettingFeature[] | null>(
    () => commands.ftmsGetTargetSettingFeatures(),
    events.ftmsDeviceTargetSettingFeaturesUpdatedEvent,
    null,
    'FtmsTargetSettingFeatures',
  );
  readonly supportedSpeedRange = new NativeValue<FTMSSupportedSpeedRange | null>(
    () => commands.ftmsGetSupportedSpeedRange(),
    events.ftmsDeviceSupportedSpeedRangeUpdatedEvent,
    null,
    'FtmsSupportedSpeedRange',
  );
  private readonly speeds = new LatestCall<{ speed: number; mayGo: () => boolean }, SpeedOutcome>(
    ({ speed, mayGo }) => (mayGo() ? this.writeSpeed(speed) : Promise.resolve<SpeedOutcome>('not written')),
    (error) => void logError(`Failed to send set target speed command to FTMS device: ${errorText(error)}`),
  );

  async init(): Promise<void> {
    try {
      await Promise.all([
        this.connected.init(),
        this.state.init(),
        this.machineFeatures.init(),
        this.targetSettingFeatures.init(),
        this.supportedSpeedRange.init(),
      ]);
    } catch (error) {
      await logError(`Failed to initialize FTMS service: ${errorText(error)}`);
    }
  }

  connect(): Promise<void> {
    return this.link.connect();
  }

  disconnect(): Promise<void> {
    return this.link.disconnect();
  }

  sendReset(): Promise<void> {
    return this.whileConnected('Failed to send reset command to FTMS device: ', () => commands.ftmsSendReset());
  }

  /**
   * Drops the speed still waiting here: nothing asked before a stop goes out after it. The stop
   * goes out whatever the link's state: during a connect it goes ahead of the set-up's own
   * writes, and without a link the native side keeps it and writes it first at the link's return.
   */
  async sendStop(): Promise<void> {
    this.speeds.drop();
    await sendLogged('Failed to send stop command to FTMS device: ', () => commands.ftmsSendStop(), STOP_NEWS);
  }

  sendPause(): Promise<void> {
    return this.whileConnected('Failed to send pause command to FTMS device: ', () => commands.ftmsSendPause());
  }

  sendStart(): Promise<void> {
    return this.whileConnected('Failed to send start command to FTMS device: ', () => commands.ftmsSendStart());
  }

  /**
   * Answers whether the treadmill took the speed, refused it, or it was never written: a newer one
   * took its place, or `mayGo`, asked as it leaves its queue, said no.
   */
  async sendTargetSpeed(speed: number, mayGo = () => true): Promise<SpeedOutcome> {
    if (this.link.state !== 'CONNECTED') return 'not written';
    return (await this.speeds.send({ speed, mayGo })) ?? 'not written';
  }

  private async writeSpeed(speed: number): Promise<SpeedOutcome> {
    if (this.link.state !== 'CONNECTED') return 'not written';
    const sent = await sendLogged('Failed to send set target speed command to FTMS device: ', () =>
      commands.ftmsSendSetTargetSpeed(speed),
    );
    if (sent.done) return 'written';
    return sent.error === REFUSED ? 'refused' : 'not written';
  }

  private async whileConnected(text: string, command: () => Promise<CommandResult<unknown, unknown>>): Promise<void> {
    if (this.link.state !== 'CONNECTED') return;
    await sendLogged(text, command);
  }
}
