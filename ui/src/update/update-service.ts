// The update at start: in a release build, ask the updater for a newer signed release and
// install it; the updater then restarts the app. Every failure ends the flow with a log line
// and the start goes on with the installed version. The updater's own time limits keep a hung
// endpoint from holding up the start.
import { type MessageOptions, message } from '../bridge/plugins/dialog';
import { type DownloadEvent, type Update, check } from '../bridge/plugins/updater';
import { FLAVOUR } from '../lib/build-info';
import { errorText } from '../lib/errors';
import { logError, logInfo } from '../bridge/log';

/** How the updater words a download whose signature does not verify. */
const SIGNATURE_INVALID = 'SIGNATURE_INVALID';

export interface UpdatePlatform {
  flavour: string;
  check(): Promise<Update | null>;
  showError(text: string, options: MessageOptions): Promise<void>;
  /** Resolves when the app ends; the updater relaunches it once an install is done. */
  awaitRelaunch(): Promise<never>;
}

const shellPlatform: UpdatePlatform = {
  flavour: FLAVOUR,
  check,
  showError: message,
  awaitRelaunch: () => new Promise<never>(() => {}),
};

export class UpdateService {
  constructor(private readonly platform: UpdatePlatform = shellPlatform) {}

  async init(): Promise<void> {
    if (this.platform.flavour === 'RELEASE') await this.checkForUpdates();
  }

  async checkForUpdates(): Promise<void> {
    await logInfo('Checking for updates...');
    let update: Update | null;
    try {
      update = await this.platform.check();
    } catch (error) {
      await logError(`Failed to check for updates: ${errorText(error)}`);
      return;
    }
    if (!update) {
      await logInfo('No updates found!');
      return;
    }
    await logInfo(`Found available update: v${update.version}`);
    try {
      await update.downloadAndInstall(progressPrinter());
    } catch (error) {
      const text = errorText(error);
      await logError(`Failed to download update: ${text}`);
      // The user should know a release was refused; the start does not wait for the box.
      if (text.startsWith(SIGNATURE_INVALID)) {
        this.platform
          .showError(`Version ${update.version} could not be verified and was not installed.`, {
            title: 'Update failed',
            kind: 'error',
          })
          .catch(() => undefined);
      }
      return;
    }
    await logInfo('Update installed, relaunching app...');
    // The updater ends the app and starts the installed program; no later service starts.
    await this.platform.awaitRelaunch();
  }
}

/** Download progress for the developer console. */
function progressPrinter(): (event: DownloadEvent) => void {
  let total = 0;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case 'Started':
        total = event.data.contentLength ?? 0;
        console.log(`started downloading ${total} bytes`);
        break;
      case 'Progress':
        received += event.data.chunkLength;
        console.log(`downloaded ${received} from ${total}`);
        break;
      case 'Finished':
        console.log('download finished');
        break;
    }
  };
}
