// The composition root: every service of a window, constructed inert in dependency order, and
// the treadmill drivers built here and handed to the treadmill service. A constructor only sets
// up state; activity begins in the service's `init`, which the start-up sequence awaits. Views
// reach this object through the service provider that app-root holds (lib/service-provider.ts);
// end-to-end scripts reach it through the page's entry module.
import { TreadmillSpeedFeed } from '../game_input/treadmill-speed-feed';
import { type AppDataFiles, appDataFiles } from '../lib/app-data-files';
import { Notices } from '../lib/notices';
import { OpenVRService } from '../openvr/openvr-service';
import { type GameInputControls, OscControlService } from '../osc/osc-control-service';
import { OscService } from '../osc/osc-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { StatsService } from '../stats/stats-service';
import { FtmsTreadmillDriver } from '../treadmill/ftms/ftms-driver';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { TreadmillService } from '../treadmill/treadmill-service';
import { VirtualTreadmillDriver } from '../treadmill/virtual-treadmill-driver';
import { WalkingPadTreadmillDriver } from '../treadmill/walking_pad/walking-pad-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
import { AppQuitService } from './app-quit-service';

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
  const walkingPad = new WalkingPadService();
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: new WalkingPadTreadmillDriver(walkingPad, appSettings),
    ftms: new FtmsTreadmillDriver(ftms),
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const speedFeed = new TreadmillSpeedFeed(treadmill);
  const osc = new OscService();
  const oscControl = new OscControlService(osc, treadmill, GAME_INPUT_DEFAULTS, appSettings);
  const openVR = new OpenVRService();
  return { notices, appQuit, appSettings, stats, treadmill, walkingPad, ftms, speedFeed, osc, oscControl, openVR };
}

export type AppServices = ReturnType<typeof createServices>;
