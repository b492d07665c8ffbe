// The composition root: every service of a window, constructed inert in dependency order. A
// constructor only sets up state; activity begins in the service's `init`, which the start-up
// sequence awaits. End-to-end scripts reach this object through the page's entry module.
import { TreadmillSpeedFeed } from '../game_input/treadmill-speed-feed';
import { OpenVRService } from '../openvr/openvr-service';
import { type GameInputControls, OscControlService } from '../osc/osc-control-service';
import { OscService } from '../osc/osc-service';
import { StatsService } from '../stats/stats-service';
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

// Until the game-input service is built: its default configuration, and controls that do nothing.
const GAME_INPUT_DEFAULTS: GameInputControls = {
  currentConfig: { autowalkEnabled: false, speedMultiplier: 1 },
  setAutowalk: () => undefined,
  setSpeedMultiplier: () => undefined,
  centerHmdYaw: async () => undefined,
};

export function createServices(platform: Platform = { files: appDataFiles }) {
  const notices = new Notices();
  const appQuit = new AppQuitService();
  const appSettings = new AppSettingsService(appQuit, platform.files, notices);
  const stats = new StatsService(appSettings, appQuit, platform.files);
  const walkingPad = new WalkingPadService(appSettings);
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: () => walkingPad.driver,
    ftms: () => ftms.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const speedFeed = new TreadmillSpeedFeed(treadmill);
  const osc = new OscService();
  const oscControl = new OscControlService(osc, treadmill, GAME_INPUT_DEFAULTS, appSettings);
  const openVR = new OpenVRService();
  return { notices, appQuit, appSettings, stats, treadmill, walkingPad, ftms, speedFeed, osc, oscControl, openVR };
}

export type AppServices = ReturnType<typeof createServices>;
