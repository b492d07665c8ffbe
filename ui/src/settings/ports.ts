// What the features use of the settings store.
import type { ModelReader } from '../lib/model';
import type { AppSettings } from './app-settings';

export type { AppSettings } from './app-settings';

export type SettingsReader = ModelReader<AppSettings>;

export interface SettingsStore extends SettingsReader {
  /** Lays the keys over the record; a key with a value it cannot take is refused with a Warn line. */
  updateSettings(partial: Partial<AppSettings>): void;
  /** Resolves true once a save begun after the call has reached the disk. */
  saveSettings(): Promise<boolean>;
}
