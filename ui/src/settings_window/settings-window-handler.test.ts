import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import type { WindowOptions } from '../bridge/shell';
import { FakeNative } from '../testing/fake-native';
import {
  ANNOUNCE_INTERVAL_MS,
  SETTINGS_WINDOW_OPTIONS,
  SYNC_READY,
  SYNC_RECORD,
  SYNC_UPDATE,
  SettingsWindowHandler,
  isMicaSupported,
} from './settings-window-handler';
import type { WindowPort } from './window-port';

/**
 * The shell's windows and events in memory: each window has its own listeners; an event is
 * delivered to the target's listeners a task later (sending never waits for delivery).
 */
class Bus {
  readonly windows = new Map<string, Map<string, Array<(payload: unknown) => void>>>();
  readonly sent: Array<{ from: string; to: string; event: string; payload: unknown }> = [];
  readonly actions: string[] = [];
  created: Array<[string, WindowOptions]> = [];

  open(label: string): void {
    this.windows.set(label, new Map());
  }

  close(label: string): void {
    this.windows.delete(label);
  }

  port(label: string): WindowPort {
    return {
      label,
      osType: 'linux',
      osVersion: '6.1.0',
      emitTo: async (to, event, payload) => {
        this.sent.push({ from: label, to, event, payload });
        const copy = structuredClone(payload);
        setTimeout(() => {
          for (const handler of this.windows.get(to)?.get(event) ?? []) handler(copy);
        }, 0);
      },
      listen: async (event, handler) => {
        const listeners = this.windows.get(label)!;
        listeners.set(event, [...(listeners.get(event) ?? []), handler]);
        return () => undefined;
      },
      windowLabels: async () => [...this.windows.keys()],
      createWindow: async (newLabel, options) => {
        if (this.windows.has(newLabel)) throw `a webview with label \`${newLabel}\` already exists`;
        this.created.push([newLabel, options]);
        this.open(newLabel);
      },
      setEffects: async (target, effects) => void this.actions.push(`effects ${target} [${effects.join()}]`),
      show: async (target) => void this.actions.push(`show ${target}`),
      focus: async (target) => void this.actions.push(`focus ${target}`),
      onOwnCloseRequested: async () => () => undefined,
    };
  }

  sentOf(event: string) {
    return this.sent.filter((s) => s.event === event);
  }
}

let native: FakeNative;
let bus: Bus;
let store: AppSettingsService;
let main: SettingsWindowHandler;

beforeEach(async () => {
  vi.useFakeTimers();
  native = new FakeNative().install();
  bus = new Bus();
  bus.open('main');
  store = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  main = new SettingsWindowHandler(store, bus.port('main'));
  await main.init('main');
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

/** Opens the settings window from the main window and starts its handler, as its page does. */
async function openSettingsWindow() {
  await main.openWindow();
  const settingsStore = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  const handler = new SettingsWindowHandler(settingsStore, bus.port('settings'));
  const seen: AppSettings[] = [];
  handler.settings$.subscribe((record) => seen.push(record));
  await handler.init('settings');
  return { handler, seen };
}

describe('SettingsWindowHandler', () => {
  it('creates the settings window hidden, then shows it; a second open only brings it forward', async () => {
    await main.openWindow();
    expect(bus.created).toEqual([['settings', { ...SETTINGS_WINDOW_OPTIONS, transparent: false }]]);
    expect(bus.actions).toEqual(['effects settings []', 'show settings']);

    await main.openWindow();
    expect(bus.created).toHaveLength(1);
    expect(bus.actions.slice(2)).toEqual(['effects settings []', 'show settings', 'focus settings']);
  });

  it('announces every 100 ms until the first record, which it then shows once', async () => {
    // The main window does not answer yet: its listeners are not there.
    bus.windows.get('main')!.clear();
    const { handler, seen } = await openSettingsWindow();
    await vi.advanceTimersByTimeAsync(ANNOUNCE_INTERVAL_MS * 3);
    expect(bus.sentOf(SYNC_READY)).toHaveLength(4);
    expect(seen).toEqual([]);
    expect(handler.initialized).toBe(false);

    // A main window that starts listening answers the next announcement.
    store.updateSettings({ units: 'IMPERIAL' });
    await main.init('main');
    await vi.advanceTimersByTimeAsync(ANNOUNCE_INTERVAL_MS);
    // Several answers may arrive; each is the main window's record.
    expect(seen.length).toBeGreaterThan(0);
    for (const record of seen) expect(record).toEqual({ ...DEFAULT_APP_SETTINGS, units: 'IMPERIAL' });
    const announcements = bus.sentOf(SYNC_READY).length;
    await vi.advanceTimersByTimeAsync(ANNOUNCE_INTERVAL_MS * 5);
    expect(bus.sentOf(SYNC_READY)).toHaveLength(announcements);
    expect(handler.initialized).toBe(true);
  });

  it('a change goes to the main window as a partial record and comes back merged', async () => {
    const { handler, seen } = await openSettingsWindow();
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([{ ...DEFAULT_APP_SETTINGS }]);

    await handler.updateSettings({ driver: 'VIRTUAL' });
    expect(bus.sentOf(SYNC_UPDATE).map((s) => [s.to, s.payload])).toEqual([['main', { driver: 'VIRTUAL' }]]);
    // The copy changes only when the merged record is back.
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state.driver).toBe('VIRTUAL');
    expect(seen.at(-1)).toEqual({ ...DEFAULT_APP_SETTINGS, driver: 'VIRTUAL' });

    // A change made in the main window reaches the open settings window too.
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.at(-1)).toMatchObject({ driver: 'VIRTUAL', units: 'IMPERIAL' });
  });

  it('sends nothing while no settings window is open; a fresh window starts from the current record', async () => {
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(1);
    expect(bus.sentOf(SYNC_RECORD)).toEqual([]);

    await openSettingsWindow();
    bus.close('settings');
    store.updateSettings({ wsApi_port: 8080 });
    const { seen } = await openSettingsWindow();
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.length).toBeGreaterThan(0);
    for (const record of seen) expect(record).toEqual({ ...DEFAULT_APP_SETTINGS, units: 'IMPERIAL', wsApi_port: 8080 });
  });

  it('refuses to run in the wrong window, and a change without a main window', async () => {
    const inMain = new SettingsWindowHandler(store, bus.port('main'));
    await expect(inMain.updateSettings({ units: 'METRIC' })).rejects.toThrow(
      'This function can only be called from the settings window',
    );
    bus.open('settings');
    await expect(new SettingsWindowHandler(store, bus.port('settings')).init('main')).rejects.toThrow(
      'This function can only be called from the main window',
    );
    await expect(inMain.init('settings')).rejects.toThrow('This function can only be called from the settings window');
    await new SettingsWindowHandler(store, bus.port('other')).init('other');

    const { handler } = await openSettingsWindow();
    bus.close('main');
    await expect(handler.updateSettings({ units: 'METRIC' })).rejects.toThrow('Main window not found');
    expect(bus.sentOf(SYNC_UPDATE)).toEqual([]);
  });

  it('merges only the checked keys of a forged update, with a Warn line for each refused one', async () => {
    const { seen } = await openSettingsWindow();
    await bus.port('settings').emitTo('main', SYNC_UPDATE, {
      wsApi_port: 70000,
      notifications_provider: 'X',
      bogus: 1,
      driver: 'VIRTUAL',
      units: 'FURLONGS',
    });
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state).toEqual({ ...DEFAULT_APP_SETTINGS, driver: 'VIRTUAL' });
    expect(seen.at(-1)).toEqual({ ...DEFAULT_APP_SETTINGS, driver: 'VIRTUAL' });
    await vi.waitFor(() =>
      expect(native.logged(4)).toEqual([
        'Setting wsApi_port refused: 70000 is not <=65535',
        'Setting notifications_provider refused: "X" is not ("XSOVERLAY" | "OVRTOOLKIT" | "WINDOWS")',
        'Setting bogus refused: 1 is not a known setting',
        'Setting units refused: "FURLONGS" is not ("METRIC" | "IMPERIAL")',
      ]),
    );
  });

  it('takes only a driver the app has, or "NONE", from a change', async () => {
    await openSettingsWindow();
    await bus.port('settings').emitTo('main', SYNC_UPDATE, { driver: 'TREADMILL_9000' });
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state.driver).toBe(DEFAULT_APP_SETTINGS.driver);
    await vi.waitFor(() =>
      expect(native.logged(4)).toEqual([
        'Setting driver refused: "TREADMILL_9000" is not ("WALKINGPAD" | "FTMS" | "VIRTUAL" | "NONE")',
      ]),
    );
  });

  it('drops an update that is not a record', async () => {
    await openSettingsWindow();
    await bus.port('settings').emitTo('main', SYNC_UPDATE, [1, 2]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.state).toEqual(DEFAULT_APP_SETTINGS);
    expect(native.logged(4)).toEqual(['Ignoring a settings update that is not a record: [1,2]']);
  });

  it.each([
    ['windows', '10.0.22000', true],
    ['windows', '10.0.22631', true],
    ['windows', '11.0.0', true],
    ['windows', '10.0.19045', false],
    ['windows', '6.3.9600', false],
    ['linux', '10.0.22000', false],
  ])('Mica on %s %s: %s', (type, version, expected) => {
    expect(isMicaSupported(type, version)).toBe(expected);
  });
});
