import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../testing/fake-native';
import { SettableModel } from '../testing/settable-model';
import { type AppSettings, DEFAULT_APP_SETTINGS } from '../settings/app-settings';
import { NotificationService } from './notification-service';
import { NOTIFICATION_ICON_BASE64, NOTIFICATION_ICON_BYTES } from './notification-icon';

let native: FakeNative;
/** Connections the page opened: url, the channel its frames come on, and the frames it sent. */
let connections: Array<{ url: string; channel: string; sent: unknown[] }>;
/** Urls that accept a connection. */
let listening: Set<string>;
let failSends = false;

const XSO = 'ws://localhost:42070/?client=Quelmo';
const OVRT = 'ws://127.0.0.1:11450/api';
const settle = () => vi.advanceTimersByTimeAsync(0);

/** The settings store as the service reads it: the record, and the provider as it changes. */
class Settings extends SettableModel<AppSettings> {}
let settings: Settings;

/** Selects a provider in the settings, as the settings window does. */
async function choose(id: string): Promise<void> {
  settings.set({ notifications_provider: id as AppSettings['notifications_provider'] });
  await settle();
}

async function setup() {
  connections = [];
  listening = new Set([XSO, OVRT]);
  failSends = false;
  settings = new Settings({ ...DEFAULT_APP_SETTINGS, notifications_provider: 'XSOVERLAY' });
  native = new FakeNative()
    .on('plugin:websocket|connect', ({ url, onMessage }) => {
      if (!listening.has(url as string)) return Promise.reject(`WebSocket connection to ${url} failed: refused`);
      connections.push({ url: url as string, channel: onMessage as string, sent: [] });
      return connections.length;
    })
    .on('plugin:websocket|send', ({ id, message }) => {
      if (failSends) return Promise.reject('the connection is closed');
      connections[(id as number) - 1].sent.push(message);
      return null;
    })
    .answer('plugin:notification|is_permission_granted', true)
    .answer('plugin:notification|notify', null)
    .install();
  const service = new NotificationService(settings);
  await service.init();
  await settle();
  return service;
}

const open = (url: string) => connections.filter((c) => c.url === url);
const textsTo = (url: string) =>
  open(url)
    .flatMap((c) => c.sent)
    .filter((m) => (m as { type: string }).type === 'Text')
    .map((m) => JSON.parse((m as { data: string }).data));

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

describe('the notification icon', () => {
  it('is icons/128x128.png, as base64 and as bytes', () => {
    const file = readFileSync(new URL('../../../icons/128x128.png', import.meta.url));
    expect([NOTIFICATION_ICON_BASE64, NOTIFICATION_ICON_BYTES]).toEqual([file.toString('base64'), [...file]]);
  });
});

describe('notices through each provider', () => {
  const xsoverlay = (title: string, content: string, timeout: number) => ({
    sender: 'Quelmo',
    target: 'xsoverlay',
    command: 'SendNotification',
    jsonData:
      `{"type":1,"index":1,"timeout":${timeout},"height":175,"opacity":1,"volume":0.7,"audioPath":"",` +
      `"title":${JSON.stringify(title)},"content":${JSON.stringify(content)},"useBase64Icon":true,` +
      `"icon":"${NOTIFICATION_ICON_BASE64}","sourceApp":""}`,
  });
  const ovrtoolkit = (title: string, body: string) => ({
    messageType: 'SendNotification',
    json: `{"title":${JSON.stringify(title)},"body":${JSON.stringify(body)},"icon":[${NOTIFICATION_ICON_BYTES.join(',')}]}`,
  });

  it.each([
    [
      'XSOVERLAY',
      { title: 'Step Milestone!', duration: 5000 },
      XSO,
      xsoverlay('Step Milestone!', 'You did it', 5),
      'Sent notification to XSOverlay: {"title":"Step Milestone!","message":"You did it"}',
    ],
    [
      'XSOVERLAY',
      {},
      XSO,
      xsoverlay('You did it', '', 3),
      'Sent notification to XSOverlay: {"title":"You did it","message":""}',
    ],
    [
      'OVRTOOLKIT',
      { title: 'Step Milestone!' },
      OVRT,
      ovrtoolkit('Step Milestone!', 'You did it'),
      'Sent notification to OVRToolkit: {"title":"Step Milestone!","message":"You did it"}',
    ],
    [
      'OVRTOOLKIT',
      {},
      OVRT,
      ovrtoolkit('Quelmo', 'You did it'),
      'Sent notification to OVRToolkit: {"title":"Quelmo","message":"You did it"}',
    ],
  ])('%s with %j sends the golden frame', async (id, options, url, frame, line) => {
    const service = await setup();
    await choose(id);
    await service.notify('You did it', options);
    expect(open(url).flatMap((c) => c.sent)).toEqual([{ type: 'Text', data: JSON.stringify(frame) }]);
    expect(textsTo(url === XSO ? OVRT : XSO)).toEqual([]);
    expect(native.logged(2)).toContain(line);
  });

  it.each([
    [
      { title: 'Distance Achieved!' },
      { title: 'Distance Achieved!', body: 'You did it' },
      '{"title":"Distance Achieved!","message":"You did it"}',
    ],
    [{}, { title: 'You did it', body: null }, '{"title":"You did it"}'],
  ])('WINDOWS with %j shows %j through the plug-in', async (options, shown, logged) => {
    const service = await setup();
    await choose('WINDOWS');
    await service.notify('You did it', options);
    expect(native.callsOf('plugin:notification|notify')).toEqual([{ options: shown }]);
    expect(native.logged(2)).toContain(`Sent notification to Windows: ${logged}`);
  });

  it('WINDOWS without permission warns and shows nothing; an unknown provider fails', async () => {
    const service = await setup();
    await choose('WINDOWS');
    native
      .answer('plugin:notification|is_permission_granted', false)
      .answer('plugin:notification|request_permission', 'denied');
    await service.notify('hello');
    expect([native.callsOf('plugin:notification|notify'), native.logged(4)]).toEqual([
      [],
      ['Could not send Windows notification: Permission denied'],
    ]);
    await choose('PIGEON');
    await expect(service.notify('hello')).rejects.toThrow('PIGEON');
  });
});

describe('the overlay connections', () => {
  const attempts = () => native.callsOf('plugin:websocket|connect').length;

  it('connect to the selected overlay at start, then again only when a notice finds it gone', async () => {
    const service = await setup();
    expect([open(XSO).length, open(OVRT).length]).toEqual([1, 0]);
    // The overlay ends without a close handshake.
    listening.delete(XSO);
    native.emit(open(XSO)[0].channel, { type: 'Close', data: { code: 1006, reason: '' } });
    await settle();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts()).toBe(1);
    await service.notify('lost');
    expect([attempts(), textsTo(XSO)]).toEqual([2, []]);
    // The overlay comes back: the next notice connects and arrives.
    listening.add(XSO);
    await service.notify('back');
    expect(open(XSO)).toHaveLength(2);
    expect(textsTo(XSO).map((e) => JSON.parse(e.jsonData).title)).toEqual(['back']);
    expect(native.logged(2)).toEqual(
      expect.arrayContaining(['Connected to XSOverlay WebSocket', 'XSOverlay WebSocket closed']),
    );

    // Another overlay selected: it is connected at once; nothing else is tried meanwhile.
    await choose('OVRTOOLKIT');
    expect(open(OVRT)).toHaveLength(1);
    expect(native.logged(2)).toContain('Connected to OVRToolkit WebSocket');
    await choose('WINDOWS');
    const before = attempts();
    await vi.advanceTimersByTimeAsync(60_000);
    await service.notify('on the desktop');
    expect(attempts()).toBe(before);
  });

  it('start no second attempt while one is under way: notices wait for it', async () => {
    let answer!: (id: number) => void;
    const service = await setup();
    native.emit(open(XSO)[0].channel, { type: 'Close', data: { code: 1006, reason: '' } });
    await settle();
    native.on(
      'plugin:websocket|connect',
      ({ url, onMessage }) =>
        new Promise((resolve) => {
          answer = (id) => resolve(id);
          connections.push({ url: url as string, channel: onMessage as string, sent: [] });
        }),
    );
    const first = service.notify('one');
    const second = service.notify('two');
    await settle();
    expect(open(XSO)).toHaveLength(2);
    answer(connections.length);
    await Promise.all([first, second]);
    expect(open(XSO)).toHaveLength(2);
    expect(
      textsTo(XSO)
        .map((e) => JSON.parse(e.jsonData).title)
        .sort(),
    ).toEqual(['one', 'two']);
  });

  it('answer a ping with its data and a close with 1000, and count a failed send as gone', async () => {
    const service = await setup();
    await choose('OVRTOOLKIT');
    const [ovrt] = open(OVRT);
    native.emit(ovrt.channel, { type: 'Ping', data: [1, 2] });
    native.emit(ovrt.channel, { type: 'Close', data: { code: 1001, reason: 'bye' } });
    await settle();
    expect(ovrt.sent).toEqual([
      { type: 'Pong', data: [1, 2] },
      { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } },
    ]);
    await service.notify('after the close');
    expect(open(OVRT)).toHaveLength(2);

    await choose('XSOVERLAY');
    failSends = true;
    await service.notify('dropped');
    expect(native.logged(5)).toEqual([
      expect.stringMatching(/^Error sending command to XSOverlay: the connection is closed/),
    ]);
    failSends = false;
    await service.notify('sent');
    expect(open(XSO)).toHaveLength(2);
    expect(textsTo(XSO).map((e) => JSON.parse(e.jsonData).title)).toEqual(['sent']);
  });
});
