// What the other features use of the settings window.

export interface SettingsWindowOpener {
  /** Brings the settings window forward, or creates it. */
  openWindow(): Promise<void>;
}
