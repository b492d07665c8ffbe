// Notices in OVR Toolkit, through its WebSocket API on the loopback interface.
import { errorText } from '../lib/errors';
import { logDebug, logError } from '../bridge/log';
import type { NoticeOptions, NotificationProvider } from './notice';
import { NOTIFICATION_ICON_BYTES } from './notification-icon';
import { type Connect, OverlaySocket } from './overlay-socket';

export const OVRTOOLKIT_URL = 'ws://127.0.0.1:11450/api';

export class OVRToolkitNotificationProvider implements NotificationProvider {
  readonly connection: OverlaySocket;

  constructor(open?: Connect) {
    this.connection = new OverlaySocket('OVRToolkit', OVRTOOLKIT_URL, open);
  }

  async init(): Promise<void> {}

  /** Connects to the overlay when the settings select this provider. */
  select(selected: boolean): void {
    if (selected) void this.connection.connect();
  }

  async notify(message: string, options: NoticeOptions): Promise<void> {
    if (!(await this.connection.ready())) return;
    const title = options.title ?? 'Quelmo';
    const inner = { title, body: message, icon: NOTIFICATION_ICON_BYTES };
    try {
      await this.connection.send(JSON.stringify({ messageType: 'SendNotification', json: JSON.stringify(inner) }));
    } catch (error) {
      await logError(`Failed to send notification to OVRToolkit: ${errorText(error)}`);
      return;
    }
    await logDebug(`Sent notification to OVRToolkit: ${JSON.stringify({ title, message })}`);
  }
}
