// Any settings file, however written by hand or cut short, gives a typed record, and a file
// that was not taken whole is kept aside byte for byte before anything is saved over it.
import fc from 'fast-check';
import { afterEach, expect, it } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { DEFAULT_APP_SETTINGS } from './app-settings';
import { AppSettingsService } from './app-settings-service';
import { Notices } from '../lib/notices';
import { FUZZ_TEST_TIMEOUT_MS, fuzz } from '../testing/fuzz';

afterEach(() => FakeNative.uninstall());

const keys = Object.keys(DEFAULT_APP_SETTINGS);
const settingsObject = fc.dictionary(
  fc.oneof(fc.constantFrom(...keys), fc.constantFrom('valueOf', 'toString', 'constructor', '__proto__'), fc.string()),
  fc.jsonValue(),
);
const fileText = fc.oneof(
  settingsObject.map((o) => JSON.stringify(o)),
  settingsObject.chain((o) => fc.nat(JSON.stringify(o).length).map((n) => JSON.stringify(o).slice(0, n))),
  fc.json(),
  fc.string(),
);

it(
  'reads any file into a typed record, and keeps a file not taken whole aside',
  async () => {
    await fuzz(
      'settings file',
      fc.asyncProperty(fileText, async (text) => {
        const native = new FakeNative().install();
        try {
          native.fs.put('app_settings.dat', text);
          const store = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
          await store.init();
          await store.saveSettings();
          const record = store.state as unknown as Record<string, unknown>;
          for (const key of keys) {
            const fallback = (DEFAULT_APP_SETTINGS as unknown as Record<string, unknown>)[key];
            expect(typeof record[key], key).toBe(typeof fallback);
            if (typeof fallback === 'number') expect(Number.isFinite(record[key]), key).toBe(true);
          }
          if (native.fs.files.get('app_settings.dat.bad') !== text) {
            const parsed = JSON.parse(text) as Record<string, unknown>;
            for (const key of keys) if (key in parsed) expect(record[key]).toEqual(parsed[key]);
          }
        } finally {
          FakeNative.uninstall();
        }
      }),
      300,
    );
  },
  FUZZ_TEST_TIMEOUT_MS,
);

it.each([
  ['a member every object inherits', '{"valueOf":false,"toString":1}'],
  ['the prototype key', '{"__proto__":{"units":"IMPERIAL"},"stats_steps":7}'],
])('keeps %s as a plain key of the file', async (_, text) => {
  const native = new FakeNative().install();
  native.fs.put('app_settings.dat', text);
  const store = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  await store.init();
  store.updateSettings({});
  await store.saveSettings();
  const saved = JSON.parse(native.fs.files.get('app_settings.dat')!) as Record<string, unknown>;
  const original = JSON.parse(text) as Record<string, unknown>;
  for (const key of Object.keys(original))
    expect(Object.getOwnPropertyDescriptor(saved, key)?.value).toEqual(original[key]);
  expect(store.state.units).toBe('METRIC');
});
