import { afterEach, describe, expect, it } from 'vitest';
import { FakeNative } from '../../testing/fake-native';
import { ask } from './dialog';
import { readFile, rename, writeFile } from './fs';
import { fetch } from './http';
import { sendNotification } from './notification';
import { check, type DownloadEvent } from './updater';
import { WebSocketConnection, type Message } from './websocket';

afterEach(() => FakeNative.uninstall());

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('files', () => {
  it('passes paths with their base folder and bytes as numbers', async () => {
    const native = new FakeNative()
      .answer('plugin:fs|write_file', null)
      .answer('plugin:fs|read_file', [0, 255, 7])
      .answer('plugin:fs|rename', null)
      .install();
    await writeFile('blob', Uint8Array.of(1, 2), { baseDir: 'AppData' });
    expect(await readFile('/abs/blob')).toEqual(Uint8Array.of(0, 255, 7));
    await rename('a.tmp', 'a', { oldPathBaseDir: 'AppData', newPathBaseDir: 'AppData' });
    expect(native.calls.map((c) => c.args)).toEqual([
      { path: 'blob', baseDir: 'AppData', contents: [1, 2] },
      { path: '/abs/blob', baseDir: null },
      { oldPath: 'a.tmp', newPath: 'a', oldPathBaseDir: 'AppData', newPathBaseDir: 'AppData' },
    ]);
  });
});

describe('http', () => {
  it('starts, sends and reads the body on demand', async () => {
    const native = new FakeNative()
      .answer('plugin:http|fetch', 7)
      .answer('plugin:http|fetch_send', { rid: 7, status: 204, headers: [['a', 'b']] })
      .answer('plugin:http|fetch_read_body', [104, 105])
      .install();
    const response = await fetch('http://127.0.0.1:9001/?HOST_INFO', { connectTimeout: 1000, headers: { x: 'y' } });
    expect([response.status, response.ok, response.headers]).toEqual([204, true, [['a', 'b']]]);
    expect(await response.text()).toBe('hi');
    expect(native.callsOf('plugin:http|fetch')).toEqual([
      {
        method: 'GET',
        url: 'http://127.0.0.1:9001/?HOST_INFO',
        headers: [['x', 'y']],
        body: null,
        connectTimeout: 1000,
      },
    ]);
  });

  it('cancels a pending request when aborted', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const native = new FakeNative()
      .answer('plugin:http|fetch', 3)
      .on('plugin:http|fetch_send', () => new Promise((resolve) => (answer = resolve)))
      .on('plugin:http|fetch_cancel', () => {
        answer(Promise.reject('cancelled'));
        return null;
      })
      .install();
    const controller = new AbortController();
    const pending = fetch('http://localhost:1/', { signal: controller.signal });
    await tick();
    await tick();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(native.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 3 }]);
  });

  it('lets a response go once, without its body, and then refuses to read it', async () => {
    const native = new FakeNative()
      .answer('plugin:http|fetch', 5)
      .answer('plugin:http|fetch_send', { rid: 5, status: 200, headers: [] })
      .answer('plugin:http|fetch_cancel', null)
      .install();
    const response = await fetch('http://127.0.0.1:9001/?HOST_INFO');
    response.release();
    response.release();
    await expect(response.text()).rejects.toThrow('released');
    expect(native.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 5 }]);
    expect(native.callsOf('plugin:http|fetch_read_body')).toEqual([]);
  });
});

describe('channels', () => {
  it('hand WebSocket messages to the listeners in order and end with the close', async () => {
    const native = new FakeNative()
      .answer('plugin:websocket|connect', 1)
      .answer('plugin:websocket|send', null)
      .install();
    const connection = await WebSocketConnection.connect('ws://127.0.0.1:42070/?client=Quelmo');
    const { onMessage } = native.callsOf('plugin:websocket|connect')[0] as { onMessage: string };
    const seen: Message[] = [];
    connection.addListener((m) => seen.push(m));
    native.emit(onMessage, { type: 'Text', data: 'a' });
    native.emit(onMessage, { type: 'Close', data: { code: 1006, reason: '' } });
    native.emit(onMessage, { type: 'Text', data: 'after' });
    expect(seen).toEqual([
      { type: 'Text', data: 'a' },
      { type: 'Close', data: { code: 1006, reason: '' } },
    ]);
    await connection.send('hello');
    expect(native.callsOf('plugin:websocket|send')).toEqual([{ id: 1, message: { type: 'Text', data: 'hello' } }]);
  });

  it('report download progress and stop listening when the install ends', async () => {
    const native = new FakeNative().answer('plugin:updater|check', { version: '1.2.3', date: null, body: 'n' });
    native.on('plugin:updater|download_and_install', (args) => {
      const name = args.onEvent as string;
      native.emit(name, { event: 'Started', data: {} });
      native.emit(name, { event: 'Progress', data: { chunkLength: 5 } });
      native.emit(name, { event: 'Finished' });
      return null;
    });
    native.install();
    const update = await check();
    expect(update?.version).toBe('1.2.3');
    const events: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished']);
    const { onEvent } = native.callsOf('plugin:updater|download_and_install')[0] as { onEvent: string };
    expect(native.listening(onEvent)).toBe(0);
  });
});

describe('dialogs and notifications', () => {
  it('pass their texts as they are', async () => {
    const native = new FakeNative()
      .answer('plugin:dialog|ask', true)
      .answer('plugin:notification|notify', null)
      .install();
    expect(await ask('Install the driver?', { title: 'Driver required', kind: 'warning' })).toBe(true);
    await sendNotification({ title: 'Step Milestone!' });
    expect(native.calls.map((c) => c.args)).toEqual([
      { message: 'Install the driver?', title: 'Driver required', kind: 'warning' },
      { options: { title: 'Step Milestone!', body: null } },
    ]);
  });
});
