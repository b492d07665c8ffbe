// The updater (main window only): is a newer signed release out, and install it. After a
// successful install the application restarts itself about a second later.
import { invoke } from '../ipc';
import { openChannel } from './channel';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  /** Downloads, verifies and installs the release; progress goes to `onEvent` in order. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface Found {
  version: string;
  date: string | null;
  body: string | null;
}

/** The newer release, or null when there is none. */
export async function check(): Promise<Update | null> {
  const found = await invoke<Found | null>('plugin:updater|check');
  if (!found) return null;
  return {
    ...found,
    async downloadAndInstall(onEvent) {
      const channel = await openChannel<DownloadEvent>((event) => onEvent?.(event));
      try {
        await invoke('plugin:updater|download_and_install', { version: found.version, onEvent: channel.name });
      } finally {
        channel.close();
      }
    },
  };
}
