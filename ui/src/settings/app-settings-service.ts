// The settings store of the main window: it loads the settings file at start, publishes every
// change, and saves the record back, throttled and once more when the app quits. Saves run one
// at a time and replace the file by renaming a complete new one over it.
import { distinctUntilChanged, skip, throttleTime } from 'rxjs';
import { deepEqual } from '../lib/equal';
import { errorText } from '../lib/errors';
import { logError, logInfo, logWarn } from '../bridge/log';
import type { AppDataFiles } from '../bridge/app-data-files';
import { Model } from '../lib/model';
import type { QuitHooks } from '../lib/quit-hooks';
import {
  type AppSettings,
  DEFAULT_APP_SETTINGS,
  type RejectedSetting,
  SETTINGS_FILE_NAME,
  checkChange,
  settingsFromFile,
  shownValue,
} from './app-settings';
import type { Notices } from '../lib/notices';

export const SAVE_THROTTLE_MS = 1000;
/** After this many saves failed in a row the user is told, once a run. */
export const FAILED_SAVES_NOTICE_AFTER = 3;
const TEMPORARY_FILE_NAME = `${SETTINGS_FILE_NAME}.tmp`;
const KEPT_FILE_NAME = `${SETTINGS_FILE_NAME}.bad`;

export class AppSettingsService extends Model<AppSettings> {
  /** Callers waiting for a save that begins after their request. */
  private saveWaiters: Array<(saved: boolean) => void> = [];
  private saving = false;
  /** Why the file must not be written this run: it is there but was not read. */
  private saveRefusal: string | undefined;
  private failedSavesInARow = 0;
  private failedSavesShown = false;

  constructor(
    private readonly appQuit: QuitHooks,
    private readonly files: AppDataFiles,
    private readonly notices: Notices,
  ) {
    super({ ...DEFAULT_APP_SETTINGS });
  }

  /**
   * Publishes the current record with the given keys laid over it, when any of them changes it.
   * Each key is checked, more strictly than a key read from the file (only the record's keys,
   * each with the values it can take); a refused key is dropped with a Warn line and keeps its
   * value.
   */
  updateSettings(partial: Partial<AppSettings>): void {
    const { accepted, rejected } = checkChange(partial);
    for (const { key, value, expected } of rejected) {
      void logWarn(`Setting ${key} refused: ${shownValue(value)} is not ${expected}`);
    }
    this.update('updateSettings', accepted);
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
    this.appQuit.onAppQuit(
      'SETTINGS_SAVE',
      async () => {
        await this.saveSettings();
        return true;
      },
      100,
    );
  }

  /**
   * Saves the record as it stands when the save begins. Resolves once a save that began after
   * this call has ended, with true when that save reached the disk; a failed save is logged,
   * never thrown. A call during a save waits for it, and all calls made meanwhile share the one
   * save that follows.
   */
  saveSettings(): Promise<boolean> {
    const done = new Promise<boolean>((resolve) => this.saveWaiters.push(resolve));
    if (!this.saving) void this.runSaves();
    return done;
  }

  private async runSaves(): Promise<void> {
    this.saving = true;
    while (this.saveWaiters.length > 0) {
      const waiting = this.saveWaiters;
      this.saveWaiters = [];
      const saved = await this.writeFile(this.state);
      for (const resolve of waiting) resolve(saved);
    }
    this.saving = false;
  }

  private async writeFile(record: AppSettings): Promise<boolean> {
    // A file that is there but was not read is never written over.
    if (this.saveRefusal !== undefined) return false;
    try {
      await this.files.createFolder();
      await this.files.writeText(TEMPORARY_FILE_NAME, JSON.stringify(record));
      await this.files.rename(TEMPORARY_FILE_NAME, SETTINGS_FILE_NAME);
    } catch (error) {
      await logError(`Could not save settings: ${errorText(error)}`);
      await this.files.remove(TEMPORARY_FILE_NAME).catch(() => {});
      this.failedSavesInARow++;
      if (this.failedSavesInARow >= FAILED_SAVES_NOTICE_AFTER && !this.failedSavesShown) {
        this.failedSavesShown = true;
        this.notices.add(
          `Your settings could not be saved to ${SETTINGS_FILE_NAME} (${errorText(error)}). ` +
            'Changes made now may be lost when Quelmo closes.',
        );
      }
      return false;
    }
    this.failedSavesInARow = 0;
    await logInfo('Settings saved');
    return true;
  }

  async loadSettings(): Promise<void> {
    let text: string;
    try {
      if (!(await this.files.exists(SETTINGS_FILE_NAME))) {
        await logInfo('Skipping settings load, file does not exist');
        return;
      }
      text = await this.files.readText(SETTINGS_FILE_NAME);
    } catch (error) {
      // A check that failed is not "no file", and a file not read may hold the user's
      // settings: nothing is saved over it.
      await this.leaveUnread(errorText(error));
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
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
      await logWarn(
        `Setting ${key} holds ${shownValue(value)}, not ${expected}; using its default ` +
          `${JSON.stringify(DEFAULT_APP_SETTINGS[key])}`,
      );
    }
    if (rejected.length > 0) await this.keepOriginal(text, rejected);
    this.update('loadSettings', record);
    await logInfo('Settings loaded');
  }

  // A file that is there but cannot be read (a link out of the data folder, no permission) is
  // left as it is: the user is told, and nothing is saved over it for the rest of the run.
  private async leaveUnread(reason: string): Promise<void> {
    this.saveRefusal = reason;
    await logError(`Could not load settings: ${reason}`);
    this.notices.add(
      `Your settings file ${SETTINGS_FILE_NAME} could not be read (${reason}). It was left as it is; ` +
        'the defaults are in use, and changes made now will not be saved.',
    );
  }

  // A broken file is moved aside before anything is saved over it, so a hand edit that went
  // wrong can still be mended; the defaults are used meanwhile. When it cannot be moved, it
  // is left as it is and nothing is saved over it.
  private async keepBrokenFile(reason: string): Promise<void> {
    await logError(`Could not load settings: ${reason}`);
    try {
      await this.files.rename(SETTINGS_FILE_NAME, KEPT_FILE_NAME);
    } catch (error) {
      await logError(`Could not keep the unreadable settings file aside: ${errorText(error)}`);
      this.saveRefusal = reason;
      this.notices.add(
        `Your settings could not be read (${reason}). The file ${SETTINGS_FILE_NAME} was left as it is; ` +
          'the defaults are in use, and changes made now will not be saved.',
      );
      return;
    }
    this.notices.add(
      `Your settings could not be read. The file was kept as ${KEPT_FILE_NAME}; the defaults are in use.`,
    );
  }

  // Keys with values of the wrong kind take their defaults, and the next save rewrites the
  // file: its original is kept aside first, so what the user wrote is not lost.
  private async keepOriginal(text: string, rejected: RejectedSetting[]): Promise<void> {
    const keys = rejected.map((r) => r.key).join(', ');
    try {
      await this.files.writeText(KEPT_FILE_NAME, text);
    } catch (error) {
      await logError(`Could not keep the settings file aside: ${errorText(error)}`);
      this.saveRefusal = errorText(error);
      this.notices.add(
        `Some settings in ${SETTINGS_FILE_NAME} could not be used (${keys}); their defaults are in use. ` +
          'The file could not be kept aside, so changes made now will not be saved.',
      );
      return;
    }
    this.notices.add(
      `Some settings in ${SETTINGS_FILE_NAME} could not be used (${keys}); their defaults are in use. ` +
        `The original file was kept as ${KEPT_FILE_NAME}.`,
    );
  }
}
