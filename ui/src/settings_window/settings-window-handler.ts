// Opens the settings window, and carries the settings between it and the main window. The main
// window's store stays the one owner of the record: the settings window announces itself until
// the first whole record arrives, shows copies of the records the main window sends, and sends
// each change back as a partial record, which the store checks key by key before merging.
import { type Observable, ReplaySubject, concatMap } from 'rxjs';
import type { AppSettings, SettingsStore } from '../settings/ports';
import { errorText } from '../lib/errors';
import { logError, logWarn } from '../bridge/log';
import type { WindowPort } from './window-port';

export const MAIN_WINDOW = 'main';
export const SETTINGS_WINDOW = 'settings';

/** The settings window announces itself on this until the first record arrives. */
export const SYNC_READY = 'settings-sync:ready';
/** A partial record from the settings window to the main window. */
export const SYNC_UPDATE = 'settings-sync:update';
/** The whole record from the main window to the settings window. */
export const SYNC_RECORD = 'settings-sync:record';
export const ANNOUNCE_INTERVAL_MS = 100;

export const SETTINGS_WINDOW_OPTIONS = {
  url: '/settings',
  title: 'Quelmo Settings',
  width: 720,
  height: 540,
  minWidth: 640,
  minHeight: 320,
  center: true,
  parent: MAIN_WINDOW,
  visible: false,
  theme: 'dark',
} as const;

/** Windows 11 and later (version 10.0.22000 on): the only systems with the Mica backdrop. */
export function isMicaSupported(osType: string, osVersion: string): boolean {
  if (osType !== 'windows') return false;
  const [major = 0, minor = 0, patch = 0] = osVersion.split('.').map((part) => Number.parseInt(part, 10) || 0);
  return major !== 10 ? major > 10 : minor !== 0 ? minor > 0 : patch >= 22000;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class SettingsWindowHandler {
  /** Settings window: the main window's records as they arrive. */
  private readonly received = new ReplaySubject<AppSettings>(1);
  private initializedFlag = false;
  private announcer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly store: SettingsStore,
    private readonly port: WindowPort,
  ) {}

  /** Settings window: nothing until the first record, then every record; the last to a new observer. */
  get settings$(): Observable<AppSettings> {
    return this.received.asObservable();
  }

  get initialized(): boolean {
    return this.initializedFlag;
  }

  isMainWindow(): boolean {
    return this.port.label === MAIN_WINDOW;
  }

  isSettingsWindow(): boolean {
    return this.port.label === SETTINGS_WINDOW;
  }

  assertMainWindow(): void {
    if (!this.isMainWindow()) throw new Error('This function can only be called from the main window');
  }

  assertSettingsWindow(): void {
    if (!this.isSettingsWindow()) throw new Error('This function can only be called from the settings window');
  }

  /** Starts the side of the window `label` (by default the one this page runs in). */
  async init(label: string = this.port.label): Promise<void> {
    if (label === MAIN_WINDOW) await this.initForMainWindow();
    else if (label === SETTINGS_WINDOW) await this.initForSettingsWindow();
  }

  /** Main window: brings the settings window forward, or creates it. */
  async openWindow(): Promise<void> {
    const effects = isMicaSupported(this.port.osType, this.port.osVersion) ? ['mica'] : [];
    if ((await this.port.windowLabels()).includes(SETTINGS_WINDOW)) {
      await this.port.setEffects(SETTINGS_WINDOW, effects).catch(() => undefined);
      await this.port.show(SETTINGS_WINDOW);
      await this.port.focus(SETTINGS_WINDOW);
      return;
    }
    try {
      await this.port.createWindow(SETTINGS_WINDOW, { ...SETTINGS_WINDOW_OPTIONS, transparent: effects.length > 0 });
    } catch {
      // Not created (say, a second click raced the first): the next click tries again.
      return;
    }
    // Created hidden: shown once its backdrop is set, whether that worked or not.
    await this.port.setEffects(SETTINGS_WINDOW, effects).catch(() => undefined);
    await this.port.show(SETTINGS_WINDOW);
  }

  /** Settings window: sends a change to the main window; the copy changes when the merged record comes back. */
  async updateSettings(partial: Partial<AppSettings>): Promise<void> {
    this.assertSettingsWindow();
    if (!(await this.port.windowLabels()).includes(MAIN_WINDOW)) throw new Error('Main window not found');
    await this.port.emitTo(MAIN_WINDOW, SYNC_UPDATE, partial);
  }

  private async initForMainWindow(): Promise<void> {
    this.assertMainWindow();
    // In order, one at a time: the settings window must end with the record the store holds.
    this.store.state$.pipe(concatMap((record) => this.sendRecord(record))).subscribe();
    await this.port.listen(SYNC_UPDATE, (payload) => this.mergeFromSettingsWindow(payload));
    await this.port.listen(SYNC_READY, () => void this.sendRecord(this.store.state));
  }

  private mergeFromSettingsWindow(payload: unknown): void {
    if (!isRecord(payload)) {
      void logWarn(`Ignoring a settings update that is not a record: ${JSON.stringify(payload) ?? String(payload)}`);
      return;
    }
    this.store.updateSettings(payload as Partial<AppSettings>);
  }

  private async sendRecord(record: AppSettings): Promise<void> {
    try {
      if (!(await this.port.windowLabels()).includes(SETTINGS_WINDOW)) return;
      await this.port.emitTo(SETTINGS_WINDOW, SYNC_RECORD, record);
    } catch (error) {
      // The window may have closed meanwhile; its next announcement is answered again.
      await logError(`Could not send the settings to the settings window: ${errorText(error)}`);
    }
  }

  private async initForSettingsWindow(): Promise<void> {
    this.assertSettingsWindow();
    await this.port.listen(SYNC_RECORD, (payload) => this.receiveRecord(payload));
    // The close button closes this window; nothing here keeps it open.
    await this.port.onOwnCloseRequested(() => undefined);
    // Only now that the listener is in place can no answer go unheard.
    this.announce();
    this.announcer = setInterval(() => this.announce(), ANNOUNCE_INTERVAL_MS);
  }

  private announce(): void {
    if (this.initializedFlag) return;
    this.port.emitTo(MAIN_WINDOW, SYNC_READY, null).catch(() => undefined);
  }

  private receiveRecord(payload: unknown): void {
    if (!isRecord(payload)) return;
    const record = payload as unknown as AppSettings;
    if (!this.initializedFlag) {
      this.initializedFlag = true;
      clearInterval(this.announcer);
      this.announcer = undefined;
    }
    this.received.next(record);
  }
}
