// The composition root: every service of a window, constructed inert in dependency order, and
// the treadmill drivers built here and handed to the treadmill service. A constructor only sets
// up state; activity begins in the service's `init`, which the start-up sequence awaits. Views
// reach this object through the service provider that app-root holds (lib/service-provider.ts);
// end-to-end scripts reach it through the page's entry module.
import { TreadmillSpeedFeed } from '../game_input/treadmill-speed-feed';
import { type AppDataFiles, appDataFiles } from '../lib/app-data-files';
import { Notices } from '../lib/notices';
import { AppSettingsService } from '../settings/app-settings-service';
import { RecordingStats } from '../stats/stats-reports';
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

export function createServices(platform: Platform = { files: appDataFiles }) {
  const notices = new Notices();
  const appQuit = new AppQuitService();
  const appSettings = new AppSettingsService(appQuit, platform.files, notices);
  // Takes the treadmill's reports until the statistics service is built.
  const stats = new RecordingStats();
  const walkingPad = new WalkingPadService();
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: new WalkingPadTreadmillDriver(walkingPad, appSettings),
    ftms: new FtmsTreadmillDriver(ftms),
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const speedFeed = new TreadmillSpeedFeed(treadmill);
  return { notices, appQuit, appSettings, stats, treadmill, walkingPad, ftms, speedFeed };
}

export type AppServices = ReturnType<typeof createServices>;
