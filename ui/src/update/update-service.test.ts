import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, Update } from '../bridge/plugins/updater';
import { FakeNative } from '../testing/fake-native';
import { UpdateService } from './update-service';

afterEach(() => {
  FakeNative.uninstall();
  vi.restoreAllMocks();
});

function release(version: string, install: (onEvent: (e: DownloadEvent) => void) => Promise<void>): Update {
  return { version, date: null, body: null, downloadAndInstall: async (onEvent) => install(onEvent ?? (() => {})) };
}

function setup(flavour: string, check: () => Promise<Update | null>) {
  const native = new FakeNative().install();
  const boxes: unknown[] = [];
  let relaunchAwaited = false;
  const service = new UpdateService({
    flavour,
    check: vi.fn(check),
    showError: (text, options) => {
      boxes.push([text, options]);
      return new Promise(() => {});
    },
    awaitRelaunch: () => {
      relaunchAwaited = true;
      return new Promise<never>(() => {});
    },
  });
  return { service, native, boxes, relaunched: () => relaunchAwaited };
}

const lines = (native: FakeNative) => native.logs.map((r) => `${r.level} ${r.message}`);

describe('the update at start', () => {
  it.each<[string, () => Promise<Update | null>, string[], unknown[]]>([
    ['no newer release', async () => null, ['3 Checking for updates...', '3 No updates found!'], []],
    [
      'an endpoint that fails',
      () => Promise.reject('the update server answered HTTP 503'),
      ['3 Checking for updates...', '5 Failed to check for updates: the update server answered HTTP 503'],
      [],
    ],
    [
      'a download that fails',
      async () => release('1.2.3', () => Promise.reject('the update server answered HTTP 404')),
      [
        '3 Checking for updates...',
        '3 Found available update: v1.2.3',
        '5 Failed to download update: the update server answered HTTP 404',
      ],
      [],
    ],
    [
      'a signature that does not verify',
      async () => release('1.2.3', () => Promise.reject('SIGNATURE_INVALID: the update was signed with another key')),
      [
        '3 Checking for updates...',
        '3 Found available update: v1.2.3',
        '5 Failed to download update: SIGNATURE_INVALID: the update was signed with another key',
      ],
      [['Version 1.2.3 could not be verified and was not installed.', { title: 'Update failed', kind: 'error' }]],
    ],
  ])('%s: logs its lines and lets the start go on', async (_, check, expected, expectedBoxes) => {
    const { service, native, boxes } = setup('RELEASE', check);
    await service.init();
    expect(lines(native)).toEqual(expected);
    expect(boxes).toEqual(expectedBoxes);
  });

  it('installs a newer release with progress in the console, then waits for the relaunch', async () => {
    const console = vi.spyOn(globalThis.console, 'log').mockImplementation(() => {});
    const { service, native, relaunched } = setup('RELEASE', async () =>
      release('1.2.3', async (onEvent) => {
        onEvent({ event: 'Started', data: {} });
        onEvent({ event: 'Progress', data: { chunkLength: 10 } });
        onEvent({ event: 'Progress', data: { chunkLength: 5 } });
        onEvent({ event: 'Finished' });
      }),
    );
    let finished = false;
    void service.init().then(() => (finished = true));
    await vi.waitFor(() => expect(relaunched()).toBe(true));
    expect(lines(native)).toEqual([
      '3 Checking for updates...',
      '3 Found available update: v1.2.3',
      '3 Update installed, relaunching app...',
    ]);
    expect(console.mock.calls.map(([text]) => text)).toEqual([
      'started downloading 0 bytes',
      'downloaded 10 from 0',
      'downloaded 15 from 0',
      'download finished',
    ]);
    expect(finished).toBe(false);
  });

  it('does nothing in another flavour', async () => {
    const { service, native } = setup('DEV', async () => null);
    await service.init();
    expect(native.calls).toEqual([]);
  });
});
