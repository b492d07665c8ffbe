import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import {
  attachLogConsole,
  callerLocation,
  logDebug,
  logError,
  logInfo,
  logWarn,
  printNativeRecord,
  stripAnsi,
} from './log';

afterEach(() => {
  FakeNative.uninstall();
  vi.restoreAllMocks();
});

describe('callerLocation', () => {
  it.each([
    [
      'V8, named caller',
      'Error\n    at send (log.ts:1:1)\n    at logInfo (log.ts:2:2)\n    at start (app.ts:10:5)',
      'start@app.ts:10:5',
    ],
    [
      'V8, async caller',
      'Error\n    at send (a:1:1)\n    at logInfo (a:2:2)\n    at async Service.init (quelmo://localhost/main.js:3:44)',
      'async Service.init@quelmo://localhost/main.js:3:44',
    ],
    [
      'V8, anonymous caller',
      'Error\n    at send (a:1:1)\n    at logInfo (a:2:2)\n    at quelmo://localhost/main.js:7:9',
      '<anonymous>@quelmo://localhost/main.js:7:9',
    ],
    ['V8, too few frames', 'Error\n    at send (a:1:1)', undefined],
    ['V8, a line of another form', 'Error\n    at a (a:1:1)\n    at b (a:2:2)\n    at <eval>', undefined],
    [
      'WebKit, frames and native code',
      'send@quelmo://localhost/main.js:1:10\nforEach@[native code]\nlogInfo@quelmo://localhost/main.js:2:20\n' +
        'init@quelmo://localhost/main.js:3:30\nglobal code@quelmo://localhost/main.js:4:1',
      'init@quelmo://localhost/main.js:3:30',
    ],
    [
      'WebKit, a frame without a function is skipped',
      'send@m.js:1:1\n@m.js:9:9\nlogWarn@m.js:2:2\nrun@m.js:3:3',
      'run@m.js:3:3',
    ],
    ['WebKit, too few frames', 'send@m.js:1:1\nlogWarn@m.js:2:2', undefined],
    ['no stack', undefined, undefined],
  ])('%s', (_, stack, expected) => {
    expect(callerLocation(stack)).toBe(expected);
  });

  it('names the caller of a log function in this engine', async () => {
    const native = new FakeNative().install();
    async function reportFromHere() {
      await logInfo('hello');
    }
    await reportFromHere();
    expect(native.logs).toEqual([
      { level: 3, message: 'hello', location: expect.stringMatching(/^reportFromHere@.*log\.test\.ts:\d+:\d+$/) },
    ]);
  });
});

describe('log functions', () => {
  it.each([
    ['Info', 3, ['info', 'warn']],
    ['Debug', 2, ['debug', 'info', 'warn']],
    ['not told', undefined, ['debug', 'info', 'warn']],
  ])('send only what the native log keeps (%s)', async (_, logLevel, sent) => {
    const native = new FakeNative().install();
    native.logLevel = logLevel;
    await logDebug('debug');
    await logInfo('info');
    await logWarn('warn');
    expect(native.logged()).toEqual(sent);
    expect(native.names().filter((name) => name === 'plugin:log|log')).toHaveLength(sent.length);
  });

  it('never fail their caller: a refused record goes to the console', async () => {
    new FakeNative().refuse('plugin:log|log', 'log plug-in gone').install();
    const printed = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(logError('lost')).resolves.toBeUndefined();
    FakeNative.uninstall();
    await expect(logError('no bridge')).resolves.toBeUndefined();
    expect(printed.mock.calls.map((c) => [c[1], String(c[2])])).toEqual([
      ['lost', 'log plug-in gone'],
      ['no bridge', 'Error: the native bridge is not available in this page'],
    ]);
  });
});

describe('the native log in the console', () => {
  it.each([
    ['colour', '\u001b[2m[2025-01-01]\u001b[0m\u001b[32m[INFO]\u001b[0m started', '[2025-01-01][INFO] started'],
    ['parameters and private modes', '\u001b[1;31;40mred\u001b[?25l\u001b[38;5;208morange', 'redorange'],
    ['the one-byte introducer', '\u009b4mx\u009b0m', 'x'],
    ['plain text and brackets stay', 'speed [km/h] 3.5', 'speed [km/h] 3.5'],
  ])('strips %s', (_, text, clean) => {
    expect(stripAnsi(text)).toBe(clean);
  });

  it('prints each record at the console level of its record; an unknown level fails that record only', async () => {
    const native = new FakeNative().install();
    const spies = (['log', 'debug', 'info', 'warn', 'error'] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => {}),
    );
    await attachLogConsole();
    for (const level of [1, 2, 3, 4, 5, 9])
      native.emit('log://log', { level, message: `\u001b[1mlevel ${level}\u001b[0m` });
    expect(spies.map((s) => s.mock.calls.map((c) => String(c[0])))).toEqual([
      ['level 1'],
      ['level 2'],
      ['level 3'],
      ['level 4'],
      ['level 5', 'Error: unknown log level 9'],
    ]);
    expect(() => printNativeRecord(0, 'x')).toThrow('unknown log level 0');
  });
});
