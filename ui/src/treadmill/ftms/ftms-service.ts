// Everything the UI knows about an FTMS treadmill, and the only caller of its native commands.
// Control-point commands go out only while connected; failures are logged, never passed on.
import { type CommandResult, commands, events } from '../../bridge/bindings';
import type {
  FTMSMachineFeature,
  FTMSSupportedSpeedRange,
  FTMSTargetSettingFeature,
  FTMSTreadmillState,
} from '../../bridge/models';
import { errorText } from '../../lib/errors';
import { logDebug, logError } from '../../bridge/log';
import { NativeValue } from '../../bridge/native-value';
import { adapterMissing, DeviceLink, sendLogged } from '../device-link';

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

  sendStop(): Promise<void> {
    return this.whileConnected('Failed to send stop command to FTMS device: ', () => commands.ftmsSendStop());
  }

  sendPause(): Promise<void> {
    return this.whileConnected('Failed to send pause command to FTMS device: ', () => commands.ftmsSendPause());
  }

  sendStart(): Promise<void> {
    return this.whileConnected('Failed to send start command to FTMS device: ', () => commands.ftmsSendStart());
  }

  sendTargetSpeed(speed: number): Promise<void> {
    return this.whileConnected('Failed to send set target speed command to FTMS device: ', () =>
      commands.ftmsSendSetTargetSpeed(speed),
    );
  }

  private async whileConnected(text: string, command: () => Promise<CommandResult<unknown, unknown>>): Promise<void> {
    if (this.link.state !== 'CONNECTED') return;
    await sendLogged(text, command);
  }
}
