// Notices on the desktop, through the shell's notification plug-in.
import { isPermissionGranted, requestPermission, sendNotification } from '../bridge/plugins/notification';
import { logDebug, logWarn } from '../bridge/log';
import type { NoticeOptions, NotificationProvider } from './notice';

export class WindowsNotificationProvider implements NotificationProvider {
  async init(): Promise<void> {}

  async notify(message: string, options: NoticeOptions): Promise<void> {
    let permitted = await this.permissionDecided();
    if (!permitted) permitted = (await requestPermission()) === 'granted';
    if (!permitted) {
      await logWarn('Could not send Windows notification: Permission denied');
      return;
    }
    const title = options.title ?? message;
    const body = options.title === undefined ? undefined : message;
    await sendNotification({ title, body });
    await logDebug(`Sent notification to Windows: ${JSON.stringify({ title, message: body })}`);
  }

  // The page's own permission when the webview has decided it, else the plug-in's answer.
  private async permissionDecided(): Promise<boolean> {
    const page = globalThis.Notification?.permission;
    if (page === 'granted' || page === 'denied') return page === 'granted';
    return isPermissionGranted();
  }
}
