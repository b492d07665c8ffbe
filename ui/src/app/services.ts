// The composition root: every service of a window, constructed inert in dependency order. A
// constructor only sets up state; activity begins in the service's `init`, which the start-up
// sequence awaits. End-to-end scripts reach this object through the page's entry module.
import { TreadmillSpeedFeed } from '../game_input/treadmill-speed-feed';
import { MilestoneNotificationService } from '../notifications/milestone-notification-service';
import { NotificationService } from '../notifications/notification-service';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { TreadmillService } from '../treadmill/treadmill-service';
import { VirtualTreadmillDriver } from '../treadmill/virtual-treadmill-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
import { UpdateService } from '../update/update-service';
import { WebSocketApiService } from '../ws/web-socket-api-service';
import { type AppDataFiles, appDataFiles } from './app-data-files';
import { AppQuitService } from './app-quit-service';
import { AppSettingsService } from './app-settings-service';
import { Notices } from './notices';
import { PendingGameInput, PendingStats } from './pending-services';

export interface Platform {
  files: AppDataFiles;
}

export function createServices(platform: Platform = { files: appDataFiles }) {
  const notices = new Notices();
  const appQuit = new AppQuitService();
  const appSettings = new AppSettingsService(appQuit, platform.files, notices);
  const update = new UpdateService();
  const stats = new PendingStats(appSettings);
  const walkingPad = new WalkingPadService(appSettings);
  const ftms = new FtmsService();
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: () => walkingPad.driver,
    ftms: () => ftms.driver,
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const speedFeed = new TreadmillSpeedFeed(treadmill);
  const gameInput = new PendingGameInput();
  const wsApi = new WebSocketApiService(appSettings, { treadmill, gameInput, stats });
  const notifications = new NotificationService(appSettings);
  const milestones = new MilestoneNotificationService({ appSettings, stats, notifications });
  return {
    notices, appQuit, appSettings, update, stats, treadmill, walkingPad, ftms, speedFeed, gameInput, wsApi,
    notifications, milestones,
  };
}

export type AppServices = ReturnType<typeof createServices>;
