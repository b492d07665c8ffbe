// The UI's copy of the native OpenVR link's status. Every status the native side sends is
// published, repeats included: it sends "Inactive" again at each look for the runtime.
import { commands, events } from '../bridge/bindings';
import type { OpenVRStatus } from '../bridge/models';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { NativeValue } from '../bridge/native-value';

export class OpenVRService {
  readonly status = new NativeValue<OpenVRStatus>(
    () => commands.openvrStatus(),
    events.openVrStatusUpdatedEvent,
    'Inactive',
    'OpenVRStatus',
  );

  async init(): Promise<void> {
    try {
      await this.status.init();
    } catch (error) {
      await logError(`Failed to initialize OpenVR service: ${errorText(error)}`);
    }
  }
}
