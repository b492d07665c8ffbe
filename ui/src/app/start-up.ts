// What each window starts, in order, before its page shows.
import { ipc } from '../bridge/ipc';
import { logInfo } from '../bridge/log';
import { app } from '../bridge/shell';
import { BUILD_ID, FLAVOUR } from '../lib/build-info';
import type { AppServices } from './services';

interface Startable {
  init(): Promise<void>;
}

/**
 * The main window's services in start order, each awaited before the next. The settings are
 * read second, so every later service sees them; the close request is hooked first, so any
 * service may register a quit task. The device services follow their native values before the
 * treadmill service starts, since its start activates the driver the settings name. A later
 * service takes its place in this list.
 */
export function mainWindowStartOrder(services: AppServices): Array<[string, Startable]> {
  return [
    ['AppQuitService', services.appQuit],
    ['AppSettingsService', services.appSettings],
    ['SettingsWindowHandler', services.settingsWindow],
    ['UpdateService', services.update],
    ['WalkingPadService', services.walkingPad],
    ['FtmsService', services.ftms],
    ['TreadmillService', services.treadmill],
    ['OscService', services.osc],
    ['OscControlService', services.oscControl],
    ['GameInputService', services.gameInput],
    ['OpenVRService', services.openVR],
    ['StatsService', services.stats],
    ['WebSocketApiService', services.wsApi],
    ['NotificationService', services.notifications],
    ['MilestoneNotificationService', services.milestones],
  ];
}

export async function startMainWindowServices(services: AppServices): Promise<void> {
  const version = await app.version();
  await logInfo(`Initializing Quelmo v${version} [${FLAVOUR}] (${BUILD_ID})`);
  for (const [, service] of mainWindowStartOrder(services)) await service.init();
}

/** The settings window starts only its settings handler; it reads and writes no file. */
export async function startSettingsWindowServices(services: AppServices): Promise<void> {
  await services.settingsWindow.init('settings');
}

/** Runs the start-up sequence of the window this page runs in. */
export async function appInitializer(services: AppServices): Promise<void> {
  const label = ipc().label;
  if (label === 'main') await startMainWindowServices(services);
  else if (label === 'settings') await startSettingsWindowServices(services);
}
