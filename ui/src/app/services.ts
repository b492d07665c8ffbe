// The composition root: every service of a window, constructed inert in dependency order. A
// constructor only sets up state; activity begins in the service's `init`, which the start-up
// sequence awaits. End-to-end scripts reach this object through the page's entry module.
import { type AppDataFiles, appDataFiles } from './app-data-files';
import { AppQuitService } from './app-quit-service';
import { AppSettingsService } from './app-settings-service';
import { Notices } from './notices';

export interface Platform {
  files: AppDataFiles;
}

export function createServices(platform: Platform = { files: appDataFiles }) {
  const notices = new Notices();
  const appQuit = new AppQuitService();
  const appSettings = new AppSettingsService(appQuit, platform.files, notices);
  return { notices, appQuit, appSettings };
}

export type AppServices = ReturnType<typeof createServices>;
