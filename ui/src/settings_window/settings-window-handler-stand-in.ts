// Stands in for the settings-window handler until it is built: there is no window to open yet.
export class SettingsWindowHandlerStandIn {
  async init(_label: string): Promise<void> {}

  async openWindow(): Promise<void> {}
}
