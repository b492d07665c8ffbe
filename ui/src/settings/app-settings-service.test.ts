import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { type AppSettings, DEFAULT_APP_SETTINGS } from './app-settings';
import { AppSettingsService } from './app-settings-service';
import { Notices } from '../lib/notices';

const DEFAULT_TEXT =
  '{"units":"METRIC","gameInput_default_autowalkEnabled":false,"gameInput_default_compensateHmdYaw":false,' +
  '"gameInput_default_speedMultiplier":1,"gameInput_default_inputMode":"VRChatOSC","treadmill_default_userSpeedLimit":0,' +
  '"treadmill_default_startSpeed":2,"stats_steps":0,"stats_distance":0,"driver":"WALKINGPAD","wsApi_enabled":false,' +
  '"wsApi_port":54126,"notifications_provider":"XSOVERLAY","notification_steps_milestone":500,' +
  '"notification_distance_milestone":0.5,"walkingPad_controlMode":"Quelmo"}';

let native: FakeNative;
let quit: AppQuitService;
let notices: Notices;
let store: AppSettingsService;

beforeEach(() => {
  native = new FakeNative().install();
  quit = new AppQuitService();
  notices = new Notices();
  store = new AppSettingsService(quit, appDataFiles, notices);
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

/** The records written, in order (each save writes the temporary file once). */
function written(): Array<Record<string, unknown>> {
  return native.callsOf('plugin:fs|write_text_file').map((args) => JSON.parse((args as { contents: string }).contents));
}

async function quitSave(): Promise<boolean> {
  const entry = quit.tasks.find((t) => t.id === 'SETTINGS_SAVE')!;
  return (await entry.task()) === true;
}

describe('loading', () => {
  it('keeps the defaults when there is no file, and says so', async () => {
    await store.init();
    expect(store.state).toEqual(DEFAULT_APP_SETTINGS);
    expect(native.logged(3)).toEqual(['Skipping settings load, file does not exist']);
    expect(written()).toEqual([]);
  });

  it("lays the file over the defaults in the defaults' order, keeps extra keys, and saves the full form", async () => {
    vi.useFakeTimers();
    native.fs.put('app_settings.dat', '{"zzz":1,"units":"IMPERIAL"}');
    await store.init();
    await vi.advanceTimersByTimeAsync(0);
    const text = native.fs.files.get('app_settings.dat')!;
    expect(text).toBe(DEFAULT_TEXT.replace('"METRIC"', '"IMPERIAL"').replace(/}$/, ',"zzz":1}'));
    expect([...native.fs.files.keys()]).toEqual(['app_settings.dat']);
    expect(native.logged(3)).toEqual(['Settings loaded', 'Settings saved']);
  });

  it.each([
    ['text', { stats_steps: '12' }, { stats_steps: 0 }],
    ['null', { wsApi_port: null }, { wsApi_port: 54126 }],
    ['a number for a flag', { wsApi_enabled: 1 }, { wsApi_enabled: false }],
    ['an unknown units choice', { units: 'NAUTICAL' }, { units: 'METRIC' }],
    [
      'an unknown input mode',
      { gameInput_default_inputMode: 'Keyboard' },
      { gameInput_default_inputMode: 'VRChatOSC' },
    ],
    ['an unknown provider', { notifications_provider: 'SLACK' }, { notifications_provider: 'XSOVERLAY' }],
    ['an unknown WalkingPad mode', { walkingPad_controlMode: 'auto' }, { walkingPad_controlMode: 'Quelmo' }],
    ['a driver that is no text', { driver: ['FTMS'] }, { driver: 'WALKINGPAD' }],
  ])('takes the default for %s, with a Warn line, keeping the original aside as .bad', async (_, file, expected) => {
    const original = JSON.stringify({ ...file, stats_distance: 1200 });
    native.fs.put('app_settings.dat', original);
    await store.init();
    await store.saveSettings();
    expect(store.state).toEqual({ ...DEFAULT_APP_SETTINGS, ...expected, stats_distance: 1200 });
    const key = Object.keys(file)[0];
    expect(native.logged(4)).toEqual([
      expect.stringMatching(new RegExp(`^Setting ${key} holds .*; using its default`)),
    ]);
    expect(native.fs.files.get('app_settings.dat.bad')).toBe(original);
    expect(native.fs.files.get('app_settings.dat')).toContain('"stats_distance":1200');
    expect(notices.state.texts).toEqual([
      expect.stringMatching(new RegExp(`could not be used \\(${key}\\).*kept as app_settings.dat.bad`)),
    ]);
  });

  it('keeps any driver text; an unknown one is no driver, decided by its reader', async () => {
    native.fs.put('app_settings.dat', '{"driver":"TREADMILL_9000"}');
    await store.init();
    expect([store.state.driver, native.logged(4)]).toEqual(['TREADMILL_9000', []]);
  });

  it.each([
    ['no JSON', 'not json'],
    ['an array', '[1,2]'],
    ['a number', '42'],
    ['null', 'null'],
  ])('keeps a file of %s aside, byte for byte, before anything is saved, and tells the user', async (_, text) => {
    native.fs.put('app_settings.dat', text);
    await store.init();
    store.updateSettings({});
    await store.saveSettings();
    expect(native.fs.files.get('app_settings.dat.bad')).toBe(text);
    expect(native.fs.files.get('app_settings.dat')).toBe(DEFAULT_TEXT);
    expect(native.logged(5)).toEqual([expect.stringMatching(/^Could not load settings: /)]);
    expect(notices.state.texts).toEqual([expect.stringContaining('app_settings.dat.bad')]);
  });

  it.each([
    ['a file it cannot read', 'read_text_file', 'failed to read: Permission denied'],
    ['a failed existence check', 'exists', 'exists failed for app_settings.dat: Too many levels of symbolic links'],
  ] as const)('leaves %s as it is, tells the user, and saves nothing over it this run', async (_, op, reason) => {
    vi.useFakeTimers();
    native.fs.put('app_settings.dat', '{"stats_steps":123456}').failNext(op, reason);
    await store.init();
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(await quitSave()).toBe(true);
    expect(Object.fromEntries(native.fs.files)).toEqual({ 'app_settings.dat': '{"stats_steps":123456}' });
    expect(native.logged(5)).toEqual([`Could not load settings: ${reason}`]);
    expect(notices.state.texts).toEqual([expect.stringContaining(`app_settings.dat could not be read (${reason})`)]);
    expect(store.state.stats_steps).toBe(0);
  });
});

describe('the save rule', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    await store.init();
  });

  it('saves the first of three quick changes at once and the last when the second ends', async () => {
    store.updateSettings({ stats_steps: 1 });
    await vi.advanceTimersByTimeAsync(100);
    store.updateSettings({ stats_steps: 2 });
    await vi.advanceTimersByTimeAsync(100);
    store.updateSettings({ stats_steps: 3 });
    expect(written().map((r) => r.stats_steps)).toEqual([1]);
    await vi.advanceTimersByTimeAsync(799);
    expect(written()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(written().map((r) => r.stats_steps)).toEqual([1, 3]);
  });

  it('drops a record equal to the last one saved, but saves a change and its change back', async () => {
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(2000);
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(written().map((r) => r.units)).toEqual(['IMPERIAL']);
    store.updateSettings({ units: 'METRIC' });
    await vi.advanceTimersByTimeAsync(300);
    store.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(written().map((r) => r.units)).toEqual(['IMPERIAL', 'METRIC', 'IMPERIAL']);
  });

  it('runs one save at a time: records published during a slow write give one more write, of the newest', async () => {
    const release = native.fs.hold('write_text_file');
    store.updateSettings({ stats_steps: 1 });
    await vi.advanceTimersByTimeAsync(0);
    void store.saveSettings();
    store.updateSettings({ stats_steps: 2 });
    await vi.advanceTimersByTimeAsync(1000);
    store.updateSettings({ stats_steps: 3 });
    const quitDone = quitSave();
    await vi.advanceTimersByTimeAsync(1000);
    release();
    expect(await quitDone).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(written().map((r) => r.stats_steps)).toEqual([1, 3]);
    expect(native.fs.files.get('app_settings.dat')).toContain('"stats_steps":3');
  });
});

describe('saving', () => {
  it('writes a temporary file and renames it over the settings file', async () => {
    await store.init();
    store.updateSettings({ driver: 'FTMS' });
    await store.saveSettings();
    const ops = native.names().filter((n) => n.startsWith('plugin:fs|'));
    expect(ops.slice(-3)).toEqual(['plugin:fs|mkdir', 'plugin:fs|write_text_file', 'plugin:fs|rename']);
    expect(native.callsOf('plugin:fs|write_text_file').at(-1)).toMatchObject({
      path: 'app_settings.dat.tmp',
      baseDir: 'AppData',
    });
    expect([...native.fs.files.keys()]).toEqual(['app_settings.dat']);
  });

  it('logs a failed save; the quit task still answers true and saves even without a change', async () => {
    await store.init();
    native.fs.failNext('write_text_file', 'No space left on device');
    expect(await quitSave()).toBe(true);
    expect(native.logged(5)).toEqual(['Could not save settings: No space left on device']);
    expect(await quitSave()).toBe(true);
    expect(native.fs.files.get('app_settings.dat')).toBe(DEFAULT_TEXT);
  });

  it('tells the user once when saves keep failing, and leaves no temporary file behind', async () => {
    await store.init();
    for (let i = 0; i < 5; i++) native.fs.failNext('rename', 'Device or resource busy');
    for (let i = 0; i < 5; i++) await store.saveSettings();
    expect(notices.state.texts).toEqual([
      expect.stringContaining('could not be saved to app_settings.dat (Device or resource busy)'),
    ]);
    expect([...native.fs.files.keys()]).toEqual([]);
    await store.saveSettings();
    expect([...native.fs.files.keys()]).toEqual(['app_settings.dat']);
  });

  it.each([NaN, Infinity, -Infinity, '5', null])(
    'refuses %s for a number key with a Warn line, keeping the rest of the change',
    async (value) => {
      store.updateSettings({ treadmill_default_userSpeedLimit: 4 });
      store.updateSettings({ treadmill_default_userSpeedLimit: value as number, units: 'IMPERIAL' });
      expect([store.state.treadmill_default_userSpeedLimit, store.state.units]).toEqual([4, 'IMPERIAL']);
      await vi.waitFor(() =>
        expect(native.logged(4)).toEqual([
          expect.stringMatching(
            /^Setting treadmill_default_userSpeedLimit refused: .* is not (number|a finite number)$/,
          ),
        ]),
      );
      expect(native.logged(4)[0]).toContain(typeof value === 'number' ? String(value) : JSON.stringify(value));
    },
  );

  it.each<[string, Record<string, unknown>, boolean]>([
    ['port 1', { wsApi_port: 1 }, true],
    ['port 65535', { wsApi_port: 65535 }, true],
    ['port 0', { wsApi_port: 0 }, false],
    ['port 65536', { wsApi_port: 65536 }, false],
    ['port 8080.5', { wsApi_port: 8080.5 }, false],
    ['a driver id', { driver: 'VIRTUAL' }, true],
    ['a provider id', { notifications_provider: 'WINDOWS' }, true],
    ['another provider', { notifications_provider: 'X' }, false],
    ['milestone 0', { notification_steps_milestone: 0 }, true],
    ['a negative milestone', { notification_distance_milestone: -0.5 }, false],
    ['an unknown key', { bogus: 1 }, false],
  ])('a change with %s is %s', async (_, change, accepted) => {
    store.updateSettings(change as Partial<AppSettings>);
    const [[key, value]] = Object.entries(change);
    expect((store.state as unknown as Record<string, unknown>)[key]).toEqual(
      accepted ? value : (DEFAULT_APP_SETTINGS as unknown as Record<string, unknown>)[key],
    );
    await vi.waitFor(() =>
      expect(native.logged(4)).toEqual(accepted ? [] : [expect.stringMatching(`^Setting ${key} refused: `)]),
    );
  });

  it('registers its quit task once, at priority 100', async () => {
    await store.init();
    expect(quit.tasks).toEqual([{ id: 'SETTINGS_SAVE', task: expect.any(Function), priority: 100 }]);
  });
});
