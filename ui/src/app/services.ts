// The composition root: every service of a window, constructed inert in dependency order. A
// constructor only sets up state; activity begins in the service's `init`, which the start-up
// sequence awaits. End-to-end scripts reach this object through the page's entry module.
import { GameInputService } from '../game_input/game-input-service';
import { OscServiceStandIn } from '../osc/osc-service-stand-in';
import { SettingsWindowHandlerStandIn } from '../settings_window/settings-window-handler-stand-in';
import { StatsServiceStandIn } from '../stats/stats-service-stand-in';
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
  const settingsWindow = new SettingsWindowHandlerStandIn();
  const stats = new StatsServiceStandIn();
  const walkingPad = new WalkingPadService(appSettings);
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: () => walkingPad.driver,
    ftms: () => ftms.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const osc = new OscServiceStandIn();
  const gameInput = new GameInputService(treadmill, appSettings);
  return { notices, appQuit, appSettings, settingsWindow, stats, treadmill, walkingPad, ftms, osc, gameInput };
}

export type AppServices = ReturnType<typeof createServices>;
