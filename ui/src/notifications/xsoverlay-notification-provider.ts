// Notices in XSOverlay, through its WebSocket API on the loopback interface.
import { errorText } from '../lib/errors';
import { logDebug, logError } from '../bridge/log';
import { DEFAULT_NOTICE_DURATION_MS, type NoticeOptions, type NotificationProvider } from './notice';
import { NOTIFICATION_ICON_BASE64 } from './notification-icon';
import { type Connect, OverlaySocket } from './overlay-socket';

export const XSOVERLAY_URL = 'ws://localhost:42070/?client=Quelmo';

export class XSOverlayNotificationProvider implements NotificationProvider {
  readonly connection: OverlaySocket;

  constructor(open?: Connect) {
    this.connection = new OverlaySocket('XSOverlay', XSOVERLAY_URL, open);
  }

  async init(): Promise<void> {}

  /** Connects to the overlay when the settings select this provider. */
  select(selected: boolean): void {
    if (selected) void this.connection.connect();
  }

  async notify(message: string, options: NoticeOptions): Promise<void> {
    const title = options.title ?? message;
    const content = options.title === undefined ? '' : message;
    const notification = {
      type: 1,
      index: 1,
      timeout: (options.duration ?? DEFAULT_NOTICE_DURATION_MS) / 1000,
      height: 175,
      opacity: 1,
      volume: 0.7,
      audioPath: '',
      title,
      content,
      useBase64Icon: true,
      icon: NOTIFICATION_ICON_BASE64,
      sourceApp: '',
    };
    if (await this.sendCommand('SendNotification', JSON.stringify(notification))) {
      await logDebug(`Sent notification to XSOverlay: ${JSON.stringify({ title, message: content })}`);
    }
  }

  /** Sends one command envelope; false when there was no connection or the send failed. */
  async sendCommand(command: string, jsonData?: string, rawData?: string): Promise<boolean> {
    if (!(await this.connection.ready())) return false;
    const envelope: Record<string, string> = { sender: 'Quelmo', target: 'xsoverlay', command };
    if (jsonData) envelope.jsonData = jsonData;
    if (rawData) envelope.rawData = rawData;
    try {
      await this.connection.send(JSON.stringify(envelope));
      return true;
    } catch (error) {
      await logError(`Error sending command to XSOverlay: ${errorText(error)}`);
      return false;
    }
  }
}
