// The settings store of the main window: it loads the settings file at start, publishes every
// change, and saves the record back, throttled and once more when the app quits. Saves run one
// at a time and replace the file by renaming a complete new one over it.
import { type Observable, distinctUntilChanged, skip, throttleTime } from 'rxjs';
import type { AppQuitService } from '../app/app-quit-service';
import { deepEqual } from '../lib/equal';
import { errorText } from '../lib/errors';
import { logError, logInfo, logWarn } from '../lib/log';
import type { AppDataFiles } from '../lib/app-data-files';
import { Model } from '../lib/model';
import { type AppSettings, DEFAULT_APP_SETTINGS, SETTINGS_FILE_NAME, settingsFromFile } from './app-settings';
import type { Notices } from '../lib/notices';

export const SAVE_THROTTLE_MS = 1000;
const TEMPORARY_FILE_NAME = `${SETTINGS_FILE_NAME}.tmp`;
const KEPT_FILE_NAME = `${SETTINGS_FILE_NAME}.bad`;

export class AppSettingsService extends Model<AppSettings> {
  /** Callers waiting for a save that begins after their request. */
  private saveWaiters: Array<() => void> = [];
  private saving = false;

  constructor(
    private readonly appQuit: AppQuitService,
    private readonly files: AppDataFiles,
    private readonly notices: Notices,
  ) {
    super({ ...DEFAULT_APP_SETTINGS });
  }

  /** The current record at once, then every changed one. */
  get settings$(): Observable<AppSettings> {
    return this.state$;
  }

  get settingsSync(): AppSettings {
    return this.state;
  }

  /** Publishes the current record with the given keys laid over it, when any of them changes it. */
  updateSettings(partial: Partial<AppSettings>): void {
    this.update('updateSettings', partial);
  }

  async init(): Promise<void> {
    this.state$
      .pipe(
        skip(1),
        throttleTime(SAVE_THROTTLE_MS, undefined, { leading: true, trailing: true }),
        distinctUntilChanged(deepEqual),
      )
      .subscribe(() => void this.saveSettings());
    await this.loadSettings();
    this.appQuit.onAppQuit('SETTINGS_SAVE', async () => {
      await this.saveSettings();
      return true;
    }, 100);
  }

  /**
   * Saves the record as it stands when the save begins. Resolves once a save that began after
   * this call has ended; a failed save is logged, never passed on. A call during a save waits
   * for it, and all calls made meanwhile share the one save that follows.
   */
  saveSettings(): Promise<void> {
    const done = new Promise<void>((resolve) => this.saveWaiters.push(resolve));
    if (!this.saving) void this.runSaves();
    return done;
  }

  private async runSaves(): Promise<void> {
    this.saving = true;
    while (this.saveWaiters.length > 0) {
      const waiting = this.saveWaiters;
      this.saveWaiters = [];
      await this.writeFile(this.state);
      for (const resolve of waiting) resolve();
    }
    this.saving = false;
  }

  private async writeFile(record: AppSettings): Promise<void> {
    try {
      await this.files.createFolder();
      await this.files.writeText(TEMPORARY_FILE_NAME, JSON.stringify(record));
      await this.files.rename(TEMPORARY_FILE_NAME, SETTINGS_FILE_NAME);
      await logInfo('Settings saved');
    } catch (error) {
      await logError(`Could not save settings: ${errorText(error)}`);
    }
  }

  async loadSettings(): Promise<void> {
    let exists: boolean;
    try {
      exists = await this.files.exists(SETTINGS_FILE_NAME);
    } catch (error) {
      console.error('could not check for the settings file:', error);
      await logError(`Could not load settings: ${errorText(error)}`);
      return;
    }
    if (!exists) {
      await logInfo('Skipping settings load, file does not exist');
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(await this.files.readText(SETTINGS_FILE_NAME));
    } catch (error) {
      await this.keepBrokenFile(errorText(error));
      return;
    }
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
      await this.keepBrokenFile('the file holds no JSON object');
      return;
    }
    const { record, rejected } = settingsFromFile(parsed as Record<string, unknown>);
    for (const { key, value, expected } of rejected) {
      await logWarn(`Setting ${key} holds ${JSON.stringify(value)}, not ${expected}; using its default ` +
        `${JSON.stringify(DEFAULT_APP_SETTINGS[key])}`);
    }
    this.update('loadSettings', record);
    await logInfo('Settings loaded');
  }

  // A broken file is moved aside before anything is saved over it, so a hand edit that went
  // wrong can still be mended; the defaults are used meanwhile.
  private async keepBrokenFile(reason: string): Promise<void> {
    await logError(`Could not load settings: ${reason}`);
    try {
      await this.files.rename(SETTINGS_FILE_NAME, KEPT_FILE_NAME);
    } catch (error) {
      await logError(`Could not keep the unreadable settings file aside: ${errorText(error)}`);
      this.notices.add('Your settings could not be read; the defaults are in use.');
      return;
    }
    this.notices.add(`Your settings could not be read. The file was kept as ${KEPT_FILE_NAME}; the defaults are in use.`);
  }
}
