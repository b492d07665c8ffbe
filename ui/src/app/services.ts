// The composition root: every service of a window, constructed inert in dependency order, and
// the treadmill drivers built here and handed to the treadmill service. A constructor only sets
// up state; activity begins in the service's `init`, which the start-up sequence awaits. Views
// reach this object through the service provider that app-root holds (lib/service-provider.ts);
// end-to-end scripts reach it through the page's entry module.
import type { ControlPanelServices } from '../control_panel/control-view-manager';
import { GameInputService } from '../game_input/game-input-service';
import type { SettingsViewServices } from '../settings_window/app-settings-view';
import { SettingsWindowHandler } from '../settings_window/settings-window-handler';
import { shellWindowPort } from '../settings_window/window-port';
import { type AppDataFiles, appDataFiles } from '../bridge/app-data-files';
import { Notices } from '../lib/notices';
import { MilestoneNotificationService } from '../notifications/milestone-notification-service';
import { NotificationService } from '../notifications/notification-service';
import { OpenVRService } from '../openvr/openvr-service';
import { OscControlService } from '../osc/osc-control-service';
import { OscService } from '../osc/osc-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { StatsService } from '../stats/stats-service';
import { FtmsTreadmillDriver } from '../treadmill/ftms/ftms-driver';
import { FtmsService } from '../treadmill/ftms/ftms-service';
import { TreadmillService } from '../treadmill/treadmill-service';
import { VirtualTreadmillDriver } from '../treadmill/virtual-treadmill-driver';
import { WalkingPadTreadmillDriver } from '../treadmill/walking_pad/walking-pad-driver';
import { WalkingPadService } from '../treadmill/walking_pad/walking-pad-service';
import { UpdateService } from '../update/update-service';
import { WebSocketApiService } from '../ws/web-socket-api-service';
import { AppQuitService } from './app-quit-service';

export interface Platform {
  files: AppDataFiles;
}

export function createServices(platform: Platform = { files: appDataFiles }) {
  const notices = new Notices();
  const appQuit = new AppQuitService();
  const appSettings = new AppSettingsService(appQuit, platform.files, notices);
  const settingsWindow = new SettingsWindowHandler(appSettings, shellWindowPort());
  const update = new UpdateService();
  const stats = new StatsService(appSettings, appQuit, platform.files);
  const walkingPad = new WalkingPadService();
  const ftms = new FtmsService();
  const walkingPadDriver = new WalkingPadTreadmillDriver(walkingPad, appSettings);
  const treadmill = new TreadmillService(appSettings, stats, {
    walkingPad: walkingPadDriver,
    ftms: new FtmsTreadmillDriver(ftms),
    newVirtual: () => new VirtualTreadmillDriver(),
  });
  const osc = new OscService();
  const gameInput = new GameInputService(treadmill, appSettings);
  const oscControl = new OscControlService(osc, treadmill, gameInput, appSettings);
  const openVR = new OpenVRService();
  const wsApi = new WebSocketApiService(appSettings, { treadmill, gameInput, stats });
  const notifications = new NotificationService(appSettings);
  const milestones = new MilestoneNotificationService({ appSettings, stats, notifications });
  // Every way out halts first: at a close request the belt stops and the game's input goes to
  // 0 before any quit task runs, and nothing starts the belt until the close ends or is undone.
  appQuit.onHalt(
    () => {
      treadmill.haltForWayOut();
      gameInput.halt();
    },
    () => {
      treadmill.wayOutEnded();
      gameInput.resume();
    },
  );
  const services = {
    notices,
    appQuit,
    appSettings,
    settingsWindow,
    update,
    stats,
    treadmill,
    walkingPad,
    walkingPadDriver,
    ftms,
    osc,
    oscControl,
    gameInput,
    openVR,
    wsApi,
    notifications,
    milestones,
  };
  // The views ask their provider for these; each declares what it uses.
  return services satisfies ControlPanelServices & SettingsViewServices;
}

export type AppServices = ReturnType<typeof createServices>;
