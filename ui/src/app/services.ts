// The composition root: every service of a window, constructed inert in dependency order. A
// constructor only sets up state; activity begins in the service's `init`, which the start-up
// sequence awaits. End-to-end scripts reach this object through the page's entry module.
import { TreadmillSpeedFeed } from '../game_input/treadmill-speed-feed';
import { SettingsWindowHandler } from '../settings_window/settings-window-handler';
import { shellWindowPort } from '../settings_window/window-port';
import { RecordingStats } from '../stats/stats-reports';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { TreadmillService } from '../treadmill/treadmill-service';
import { VirtualTreadmillDriver } from '../treadmill/virtual-treadmill-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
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
  const settingsWindow = new SettingsWindowHandler(appSettings, shellWindowPort());
  // Takes the treadmill's reports until the statistics service is built.
  const stats = new RecordingStats();
  const walkingPad = new WalkingPadService(appSettings);
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: () => walkingPad.driver,
    ftms: () => ftms.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const speedFeed = new TreadmillSpeedFeed(treadmill);
  return { notices, appQuit, appSettings, settingsWindow, stats, treadmill, walkingPad, ftms, speedFeed };
}

export type AppServices = ReturnType<typeof createServices>;
