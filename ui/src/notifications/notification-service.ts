// Sends each notice through the provider the settings name at that moment: XSOverlay, OVR
// Toolkit or the desktop. A notice that cannot be delivered is dropped; there is no queue. The
// overlay the settings name is connected to at once (at start and after a change), the other
// only if it is named later.
import type { SettingsReader } from '../settings/ports';
import { DEFAULT_NOTICE_DURATION_MS, type NoticeOptions, type NotificationProvider } from './notice';
import { OVRToolkitNotificationProvider } from './ovrtoolkit-notification-provider';
import { WindowsNotificationProvider } from './windows-notification-provider';
import { XSOverlayNotificationProvider } from './xsoverlay-notification-provider';

export class NotificationService {
  readonly ovrtProvider = new OVRToolkitNotificationProvider();
  readonly xsoProvider = new XSOverlayNotificationProvider();
  readonly winProvider = new WindowsNotificationProvider();

  constructor(private readonly appSettings: SettingsReader) {}

  async init(): Promise<void> {
    await this.ovrtProvider.init();
    await this.xsoProvider.init();
    await this.winProvider.init();
    this.appSettings
      .select((s) => s.notifications_provider)
      .subscribe((id) => {
        this.ovrtProvider.select(id === 'OVRTOOLKIT');
        this.xsoProvider.select(id === 'XSOVERLAY');
      });
  }

  async notify(message: string, options: NoticeOptions = {}): Promise<void> {
    const provider = this.provider(this.appSettings.state.notifications_provider);
    await provider.notify(message, { ...options, duration: options.duration ?? DEFAULT_NOTICE_DURATION_MS });
  }

  private provider(id: string): NotificationProvider {
    switch (id) {
      case 'XSOVERLAY':
        return this.xsoProvider;
      case 'OVRTOOLKIT':
        return this.ovrtProvider;
      case 'WINDOWS':
        return this.winProvider;
      default:
        throw new Error(`Unknown notification provider: ${id}`);
    }
  }
}
