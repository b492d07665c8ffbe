import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import type { AppSettings } from '../settings/app-settings';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import { RecordingStats } from '../stats/stats-reports';
import { DRIVER_STATE, FakeDriver } from '../testing/fake-driver';
import { FakeNative } from '../testing/fake-native';
import { FakeGameInput, FakeStats } from '../testing/fake-walking-services';
import type { DriverState } from '../treadmill/driver';
import { TreadmillService } from '../treadmill/treadmill-service';
import { WebSocketApiService } from './web-socket-api-service';

let native: FakeNative;
let settings: AppSettingsService;
let treadmill: TreadmillService;
let driver: FakeDriver;
let gameInput: FakeGameInput;
let stats: FakeStats;
/** What the treadmill service tells the statistics: a reset goes there. */
let reports: RecordingStats;
let api: WebSocketApiService;
/** The server's status as the fake native side keeps it. */
let serverStatus: 'Stopped' | 'Started' | 'BindingFailed';

const settle = () => vi.advanceTimersByTimeAsync(0);

async function setup({ stored = {}, device = {}, status = 'Started' as typeof serverStatus } = {}) {
  serverStatus = status;
  native = new FakeNative()
    .on('ws_get_server_status', () => serverStatus)
    .answer('ws_send_message', null)
    .on('ws_start_server', ({ port }) => {
      if (serverStatus !== 'Stopped') return Promise.reject('AlreadyStarted');
      if (port === 1) return Promise.reject('BindingFailed');
      serverStatus = 'Started';
      native.emit('web-socket-server-status-updated-event', serverStatus);
      return null;
    })
    .on('ws_stop_server', () => {
      if (serverStatus === 'Stopped') return Promise.reject('NotStarted');
      serverStatus = 'Stopped';
      native.emit('web-socket-server-status-updated-event', serverStatus);
      return null;
    })
    .install();
  settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ driver: 'FTMS', ...stored });
  driver = new FakeDriver('FTMS');
  reports = new RecordingStats();
  treadmill = new TreadmillService(settings, reports, {
    walkingPad: new FakeDriver('WALKINGPAD'),
    ftms: driver,
    newVirtual: () => new FakeDriver('VIRTUAL'),
  });
  await treadmill.init();
  treadmill.setDriver(driver);
  await report({ ...device });
  gameInput = new FakeGameInput();
  stats = new FakeStats();
  api = new WebSocketApiService(settings, { treadmill, gameInput, stats });
  await api.init();
  native.emit('web-socket-client-connected-event', { client_id: 'c1' });
  await settle();
}

async function report(state: Partial<DriverState>) {
  driver.state.next({ ...DRIVER_STATE, ...state });
  await settle();
}

async function send(message: string, client = 'c1') {
  native.emit('web-socket-received-message-event', { client_id: client, message });
  await settle();
}

/** The messages sent to clients since the last call, as [client, text]. */
let seenSends = 0;
function sent(): Array<[string, string]> {
  const all = native.callsOf('ws_send_message') as Array<{ clientId: string; msg: string }>;
  const fresh = all.slice(seenSends).map(({ clientId, msg }) => [clientId, msg] as [string, string]);
  seenSends = all.length;
  return fresh;
}

/** The payloads of the answers sent since the last call. */
const answers = () =>
  sent()
    .map(([, msg]) => JSON.parse(msg))
    .map((m) => ({ ...m, payload: JSON.parse(m.payload) }));

beforeEach(() => {
  vi.useFakeTimers();
  seenSends = 0;
});
afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
});

const STATE_ANSWER =
  '{"event":"TreadmillStateUpdated","payload":"{\\"connected\\":true,\\"running\\":false,' +
  '\\"currentSpeed\\":0,\\"targetSpeed\\":0,\\"userSpeedLimit\\":6,\\"deviceSpeedRange\\":{\\"min\\":0.5,\\"max\\":6,' +
  '\\"step\\":0.1},\\"stepsSupported\\":true,\\"distanceSupported\\":true}","refId":"a1"}';

const parseLine = (description: string) =>
  `Failed to parse message from websocket client 'c1' (Not valid JSON): ${description}`;
const fieldLine = (reason: string) => `Failed to parse message from websocket client c1: Error: ${reason}`;
const handleLine = (command: string, reason: string) =>
  `Failed to handle command '${command}' from websocket client 'c1': Command '${command}' ${reason}`;
const NUMBER = 'requires a numerical speed value as its payload.';

describe('a client message', () => {
  it('GetTreadmillState with a refId is answered byte for byte, with the refId last', async () => {
    await setup();
    await send('{"command":"GetTreadmillState","refId":"a1","extra":1}');
    expect(sent()).toEqual([['c1', STATE_ANSWER]]);
  });

  type Expect = { answer: Record<string, unknown> } | { error: string | RegExp } | { warn: string } | { none: true };
  it.each<[string, Expect]>([
    ['{"command":"GetTreadmillState"}', { answer: { event: 'TreadmillStateUpdated' } }],
    ['{"command":"GetTreadmillState","payload":null,"refId":""}', { answer: { event: 'TreadmillStateUpdated' } }],
    [
      '{"command":"GetStatistics","payload":"not json","refId":"s"}',
      { answer: { event: 'StatisticsUpdated', refId: 's', payload: { steps: 0, distance: 0 } } },
    ],
    [
      '{"command":"GetAutoWalkSettings","refId":"g"}',
      { answer: { refId: 'g', payload: { enabled: false, speed: 1, inputMode: 'VRChatOSC', yawLock: false } } },
    ],
    ['not json', { error: /^Failed to parse message from websocket client 'c1' \(Not valid JSON\): SyntaxError: ./ }],
    ['[1,2]', { error: parseLine('Message was not a valid JSON object') }],
    ['"GetStatistics"', { error: parseLine('Message was not a valid JSON object') }],
    ['null', { error: parseLine('Message was not a valid JSON object') }],
    ['{"payload":"1"}', { error: fieldLine('Message did not contain a valid command') }],
    ['{"command":"SetTargetSpeed","payload":3}', { error: fieldLine('Message contained an invalid payload') }],
    ['{"command":"GetStatistics","refId":5}', { error: fieldLine('Message contained an invalid refId') }],
    ['{"command":"settargetspeed"}', { error: "Unknown command 'settargetspeed' received from websocket client 'c1'" }],
    [
      '{"command":"SetTargetSpeed"}',
      {
        error: handleLine(
          'SetTargetSpeed',
          'requires a payload, but none was provided. Please check the documentation.',
        ),
      },
    ],
    [
      '{"command":"SetTargetSpeed","payload":" "}',
      {
        error: handleLine(
          'SetTargetSpeed',
          'requires a payload, but none was provided. Please check the documentation.',
        ),
      },
    ],
    [
      '{"command":"SetTargetSpeed","payload":"fast"}',
      {
        error: handleLine(
          'SetTargetSpeed',
          'requires a payload, but the provided payload was not valid JSON. Please check the documentation.',
        ),
      },
    ],
    ['{"command":"SetTargetSpeed","payload":"\\"3\\""}', { error: handleLine('SetTargetSpeed', NUMBER) }],
    ['{"command":"SetTargetSpeed","payload":"1e999"}', { error: handleLine('SetTargetSpeed', NUMBER) }],
    ['{"command":"SetSpeedLimit","payload":"-1e999"}', { error: handleLine('SetSpeedLimit', NUMBER) }],
    ['{"command":"SetAutoWalkSpeed","payload":"true"}', { error: handleLine('SetAutoWalkSpeed', NUMBER) }],
    [
      '{"command":"SetTargetSpeed","payload":"3.456","refId":"t"}',
      { answer: { refId: 't', payload: expect.objectContaining({ targetSpeed: 3.46 }) } },
    ],
    [
      '{"command":"SetTargetSpeed","payload":"-2"}',
      { answer: { payload: expect.objectContaining({ targetSpeed: 0 }) } },
    ],
    [
      '{"command":"SetTargetSpeed","payload":"0.1"}',
      { answer: { payload: expect.objectContaining({ targetSpeed: 0.5 }) } },
    ],
    [
      '{"command":"SetTargetSpeed","payload":"99"}',
      { answer: { payload: expect.objectContaining({ targetSpeed: 6 }) } },
    ],
    [
      '{"command":"SetSpeedLimit","payload":"3.333"}',
      { answer: { payload: expect.objectContaining({ userSpeedLimit: 3.33 }) } },
    ],
    ['{"command":"SetAutoWalkSpeed","payload":"5"}', { answer: { payload: expect.objectContaining({ speed: 2 }) } }],
    ['{"command":"SetAutoWalkSpeed","payload":"-1"}', { answer: { payload: expect.objectContaining({ speed: 0 }) } }],
    [
      '{"command":"SetAutoWalkSpeed","payload":"0.12345"}',
      { answer: { payload: expect.objectContaining({ speed: 0.123 }) } },
    ],
    ['{"command":"ToggleAutoWalk"}', { answer: { payload: expect.objectContaining({ enabled: true }) } }],
    [
      '{"command":"ToggleAutoWalk","payload":"null"}',
      { answer: { payload: expect.objectContaining({ enabled: true }) } },
    ],
    [
      '{"command":"ToggleAutoWalk","payload":"false"}',
      { answer: { payload: expect.objectContaining({ enabled: false }) } },
    ],
    [
      '{"command":"ToggleAutoWalk","payload":"1"}',
      { error: handleLine('ToggleAutoWalk', 'can only take an optional boolean value as its payload.') },
    ],
    ['{"command":"ToggleYawLock","payload":""}', { answer: { payload: expect.objectContaining({ yawLock: true }) } }],
    [
      '{"command":"EventSubscribe","payload":"\\"TreadmillStateUpdated\\""}',
      { error: handleLine('EventSubscribe', 'requires an array of event types as its payload.') },
    ],
    [
      '{"command":"EventSubscribe","payload":"[]"}',
      { error: handleLine('EventSubscribe', 'requires at least one event type in the payload.') },
    ],
    [
      '{"command":"EventUnsubscribe","payload":"[1]"}',
      { error: handleLine('EventUnsubscribe', 'requires an array of event types as its payload.') },
    ],
    [
      '{"command":"EventSubscribe","payload":"[\\"StatisticsUpdated\\",\\"Steps\\"]"}',
      {
        error: handleLine('EventSubscribe', "can only be called with valid event names: 'Steps' is not a known event."),
      },
    ],
    ['{"command":"CenterYawLock","payload":"{"}', { none: true }],
  ])('%s', async (frame, expected) => {
    await setup();
    await send(frame);
    const errors = native.logged(5);
    if ('answer' in expected) {
      const [answer] = answers();
      expect(answer).toMatchObject(expected.answer);
      if (!('refId' in expected.answer)) expect(answer).not.toHaveProperty('refId');
      expect(errors).toEqual([]);
    } else {
      expect(sent()).toEqual([]);
      if ('error' in expected)
        expect(errors).toEqual([
          expected.error instanceof RegExp ? expect.stringMatching(expected.error) : expected.error,
        ]);
      else expect(errors).toEqual([]);
    }
  });

  it('a refused command changes nothing, and a long text is cut in its log line', async () => {
    await setup();
    await send('{"command":"EventSubscribe","payload":"[\\"StatisticsUpdated\\",\\"Nope\\"]"}');
    expect(api.eventSubscriptions.get('c1')).toEqual([]);
    await send(`{"command":"${'x'.repeat(70_000)}"}`);
    const [, line] = native.logged(5);
    expect(line.length).toBeLessThan(400);
    expect(line).toMatch(/^Unknown command 'x{200}\.\.\. \(70000 characters\)' received/);
  });

  it('with no treadmill connected every target is 0; the limit follows the device range', async () => {
    await setup({ device: { connected: false, minSpeed: 1 } });
    await send('{"command":"SetTargetSpeed","payload":"3"}');
    await send('{"command":"SetSpeedLimit","payload":"0"}');
    const [target, limit] = answers();
    expect(target.payload.targetSpeed).toBe(0);
    expect(limit.payload.userSpeedLimit).toBe(1);
    expect(settings.state.treadmill_default_userSpeedLimit).toBe(1);
    expect(driver.targets.at(-1)).toBe(0);
  });

  it('SetSpeedLimit lowers the target, and the target is held to the limit', async () => {
    await setup();
    await send('{"command":"SetTargetSpeed","payload":"4"}');
    await send('{"command":"SetSpeedLimit","payload":"3"}');
    await send('{"command":"SetTargetSpeed","payload":"99"}');
    expect(answers().map((a) => [a.payload.targetSpeed, a.payload.userSpeedLimit])).toEqual([
      [4, 6],
      [3, 3],
      [3, 3],
    ]);
    expect(settings.state.treadmill_default_userSpeedLimit).toBe(3);
  });

  it('a command that waits holds up neither the next message nor the connection', async () => {
    await setup();
    gameInput.centring = new Promise(() => {});
    await send('{"command":"CenterYawLock"}');
    await send('{"command":"GetStatistics","refId":"after"}');
    expect(answers().map((a) => a.refId)).toEqual(['after']);
    expect(native.callsOf('ws_disconnect_clients')).toEqual([]);
  });

  it('each effect is logged at Debug first, in the words of its command', async () => {
    await setup();
    for (const frame of [
      '{"command":"SetTargetSpeed","payload":"3.456"}',
      '{"command":"SetSpeedLimit","payload":"5"}',
      '{"command":"ToggleAutoWalk"}',
      '{"command":"ToggleYawLock","payload":"true"}',
      '{"command":"SetAutoWalkSpeed","payload":"1.5"}',
      '{"command":"CenterYawLock"}',
      '{"command":"ResetStatistics"}',
      '{"command":"EventSubscribe","payload":"[\\"YawLockCentered\\"]"}',
    ]) {
      await send(frame);
    }
    expect(native.logged(2).filter((line) => /command|websocket client/.test(line))).toEqual([
      "WebSocket command 'SetTargetSpeed' setting target speed to 3.46km/h",
      "WebSocket command 'SetSpeedLimit' setting speed limit to 5km/h",
      "WebSocket command 'ToggleAutoWalk' toggling auto walk",
      "WebSocket command 'ToggleYawLock' setting yaw lock to true",
      "WebSocket command 'SetAutoWalkSpeed' setting auto walk speed multiplier to 1.5x",
      "WebSocket command 'CenterYawLock' centering yaw lock",
      "WebSocket command 'ResetStatistics' resetting statistics",
      "Subscribing websocket client 'c1' to 'YawLockCentered' event",
    ]);
  });

  it('ToggleAutoWalk with true switches on also when already on; subscribing twice keeps one entry', async () => {
    await setup();
    await send('{"command":"ToggleAutoWalk","payload":"true"}');
    await send('{"command":"ToggleAutoWalk","payload":"true"}');
    expect(gameInput.calls).toEqual(['setAutowalk(true)', 'setAutowalk(true)']);
    await send('{"command":"EventSubscribe","payload":"[\\"YawLockCentered\\",\\"YawLockCentered\\"]"}');
    await send('{"command":"EventUnsubscribe","payload":"[\\"StatisticsUpdated\\"]"}');
    expect(api.eventSubscriptions.get('c1')).toEqual(['YawLockCentered']);
  });
});

describe('ResetStatistics', () => {
  it('is accepted at t, ignored with a warning at t+1999 ms from any client, accepted at t+2000 ms', async () => {
    await setup();
    native.emit('web-socket-client-connected-event', { client_id: 'c2' });
    const reset = '{"command":"ResetStatistics","payload":"anything"}';
    await send(reset);
    await vi.advanceTimersByTimeAsync(1999);
    await send(reset, 'c2');
    expect([reports.resets, native.logged(4)]).toEqual([
      1,
      ["WebSocket command 'ResetStatistics' was called again too quickly. Ignoring request."],
    ]);
    await vi.advanceTimersByTimeAsync(1);
    await send(reset);
    expect(reports.resets).toBe(2);
    expect(sent()).toEqual([]);
  });

  it('stops the belt, lets the driver go for 1000 ms and takes it back with target 0', async () => {
    await setup();
    await send('{"command":"SetTargetSpeed","payload":"3"}');
    await send('{"command":"ResetStatistics"}');
    expect([treadmill.activeDriver, treadmill.state.targetSpeed]).toEqual([null, 0]);
    await vi.advanceTimersByTimeAsync(999);
    expect(treadmill.activeDriver).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(treadmill.activeDriver).toBe(driver);
    await report({});
    expect([treadmill.state.targetSpeed, driver.targets.at(-1), settings.state.driver]).toEqual([0, 0, 'FTMS']);
  });

  it('with no driver active touches no driver; a driver chosen meanwhile stays', async () => {
    await setup();
    treadmill.setDriver(null);
    const setDriver = vi.spyOn(treadmill, 'setDriver');
    await send('{"command":"ResetStatistics"}');
    expect([reports.resets, setDriver.mock.calls]).toEqual([1, []]);
    treadmill.setDriver(driver);
    await vi.advanceTimersByTimeAsync(2000);
    await send('{"command":"ResetStatistics"}');
    const other = new FakeDriver('WALKINGPAD');
    treadmill.setDriver(other);
    await vi.advanceTimersByTimeAsync(1000);
    expect(treadmill.activeDriver).toBe(other);
  });
});

describe('pushed events', () => {
  const subscribe = (types: string[], client = 'c1') =>
    send(JSON.stringify({ command: 'EventSubscribe', payload: JSON.stringify(types) }), client);

  it('go only to subscribers, at most one per 200 ms, the last of a burst at the window end', async () => {
    await setup();
    native.emit('web-socket-client-connected-event', { client_id: 'c2' });
    native.emit('web-socket-client-connected-event', { client_id: 'c3' });
    await subscribe(['TreadmillStateUpdated']);
    await subscribe(['TreadmillStateUpdated', 'StatisticsUpdated'], 'c2');
    await subscribe(['YawLockCentered'], 'c3');
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent()).toEqual([]);
    for (const speed of [1, 1.5, 2, 2.5]) await report({ running: true, currentSpeed: speed });
    const first = sent();
    expect(first.map(([client]) => client)).toEqual(['c1', 'c2']);
    expect(JSON.parse(JSON.parse(first[0][1]).payload).currentSpeed).toBe(1);
    expect(JSON.parse(first[0][1])).not.toHaveProperty('refId');
    await vi.advanceTimersByTimeAsync(199);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent().map(([client, msg]) => [client, JSON.parse(JSON.parse(msg).payload).currentSpeed])).toEqual([
      ['c1', 2.5],
      ['c2', 2.5],
    ]);
    await gameInput.centerHmdYaw();
    await gameInput.centerHmdYaw();
    expect(sent()).toEqual([
      ['c3', '{"event":"YawLockCentered","payload":"{}"}'],
      ['c3', '{"event":"YawLockCentered","payload":"{}"}'],
    ]);
  });

  it('a payload that changes and changes back within the window is sent again when it closes', async () => {
    await setup();
    await subscribe(['StatisticsUpdated']);
    await vi.advanceTimersByTimeAsync(1000);
    stats.totals(10);
    stats.totals(11);
    stats.totals(10);
    expect(answers().map((a) => a.payload.steps)).toEqual([10]);
    await vi.advanceTimersByTimeAsync(200);
    expect(answers().map((a) => a.payload.steps)).toEqual([10]);
  });

  it('are not sent while the server is not started, nor are answers', async () => {
    await setup({ status: 'Stopped' });
    await subscribe(['StatisticsUpdated']);
    stats.totals(10);
    await send('{"command":"GetStatistics"}');
    await vi.advanceTimersByTimeAsync(300);
    expect(sent()).toEqual([]);
  });

  it('end with the client also when it goes while its subscription is logged: 50 such clients leave one entry', async () => {
    await setup();
    await subscribe(['StatisticsUpdated']);
    for (let i = 0; i < 50; i++) {
      const client = `gone${i}`;
      native.emit('web-socket-client-connected-event', { client_id: client });
      native.emit('web-socket-received-message-event', {
        client_id: client,
        message: '{"command":"EventSubscribe","payload":"[\\"TreadmillStateUpdated\\",\\"StatisticsUpdated\\"]"}',
      });
      native.emit('web-socket-client-disconnected-event', { client_id: client });
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect([...api.eventSubscriptions]).toEqual([['c1', ['StatisticsUpdated']]]);
    sent();
    stats.totals(5);
    expect(sent().map(([client]) => client)).toEqual(['c1']);
  });

  it('end with the client: a client that comes back under a new id starts with none', async () => {
    await setup();
    await subscribe(['StatisticsUpdated']);
    native.emit('web-socket-client-disconnected-event', { client_id: 'c1' });
    native.emit('web-socket-client-connected-event', { client_id: 'c9' });
    await vi.advanceTimersByTimeAsync(1000);
    stats.totals(5);
    expect([sent(), [...api.eventSubscriptions]]).toEqual([[], [['c9', []]]]);
  });
});

describe('the server follows the settings', () => {
  const serverCalls = () =>
    native.calls
      .filter((c) => c.cmd === 'ws_start_server' || c.cmd === 'ws_stop_server')
      .map((c) =>
        c.cmd === 'ws_start_server' ? `start ${(c.args as { port: number }).port} @${c.at}` : `stop @${c.at}`,
      );
  let t0: number;
  async function start(stored: Partial<AppSettings>) {
    await setup({ stored, status: 'Stopped' });
    t0 = Date.now();
  }
  const at = (offsets: Array<[string, number]>) => offsets.map(([what, ms]) => `${what} @${t0 + ms}`);

  it('starts 3000 ms after init when enabled, and not at all when disabled', async () => {
    await start({ wsApi_enabled: true, wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(2999);
    expect(serverCalls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(serverCalls()).toEqual(at([['start 4000', 3000]]));
    expect(api.status.value).toBe('Started');

    await start({ wsApi_enabled: false });
    await vi.advanceTimersByTimeAsync(5000);
    expect(serverCalls()).toEqual([]);
  });

  it('on and off within 500 ms starts at once and stops when the window closes; a port change while off waits', async () => {
    await start({ wsApi_enabled: false, wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(5000);
    settings.updateSettings({ wsApi_enabled: true });
    await vi.advanceTimersByTimeAsync(100);
    settings.updateSettings({ wsApi_enabled: false });
    settings.updateSettings({ units: 'IMPERIAL' });
    await vi.advanceTimersByTimeAsync(1000);
    settings.updateSettings({ wsApi_port: 4001 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(serverCalls()).toEqual(
      at([
        ['start 4000', 5000],
        ['stop', 5500],
      ]),
    );
  });

  it('a port change while on restarts 500 ms after the stop, and the server ends on the latest port', async () => {
    await start({ wsApi_enabled: true, wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(3000);
    settings.updateSettings({ wsApi_port: 4001 });
    await vi.advanceTimersByTimeAsync(600);
    settings.updateSettings({ wsApi_port: 4002 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(serverCalls()).toEqual(
      at([
        ['start 4000', 3000],
        ['stop', 3000],
        ['start 4001', 3500],
        ['stop', 3600],
        ['start 4002', 4100],
      ]),
    );
  });

  it('the start timer waits for a restart under way, so the later port wins', async () => {
    await start({ wsApi_enabled: true, wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(2800);
    settings.updateSettings({ wsApi_port: 4001 });
    await vi.advanceTimersByTimeAsync(1000);
    // The timer's own start comes after the restart and is refused as already started.
    expect(serverCalls()).toEqual(
      at([
        ['stop', 2800],
        ['start 4001', 3300],
        ['start 4001', 3300],
      ]),
    );
    expect(api.status.value).toBe('Started');
  });

  it.each([[0], [70000], [12.5]])('port %d starts nothing and logs nothing', async (port) => {
    // Changes refuse such a port, but a hand-edited settings file may still hold one: the file's
    // checks take any finite number. Put it in as a loaded file would.
    await start({ wsApi_enabled: true });
    (settings as unknown as { update(name: string, change: Partial<AppSettings>): boolean }).update('loadSettings', {
      wsApi_port: port,
    });
    await vi.advanceTimersByTimeAsync(4000);
    const starts = serverCalls().filter((call) => call.startsWith('start'));
    expect([starts, native.logged(5)]).toEqual([[], []]);
  });

  it('a port in use is logged, and switching off and on tries again', async () => {
    await start({ wsApi_enabled: true, wsApi_port: 1 });
    serverStatus = 'Stopped';
    native.on('ws_start_server', ({ port }) => {
      serverStatus = port === 1 ? 'BindingFailed' : 'Started';
      native.emit('web-socket-server-status-updated-event', serverStatus);
      return port === 1 ? Promise.reject('BindingFailed') : null;
    });
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.logged(5)).toEqual([
      'Websocket server could not start as the port is already in use. Please define a different port in the configuration.',
    ]);
    expect(api.status.value).toBe('BindingFailed');
    settings.updateSettings({ wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(600);
    expect(api.status.value).toBe('Started');
  });

  it('without the server status the API stays off for the run', async () => {
    native = new FakeNative().refuse('ws_get_server_status', 'no ws module').install();
    settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
    settings.updateSettings({ wsApi_enabled: true });
    api = new WebSocketApiService(settings, {
      treadmill: {} as TreadmillService,
      gameInput: new FakeGameInput(),
      stats: new FakeStats(),
    });
    await api.init();
    settings.updateSettings({ wsApi_port: 4000 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(native.logged(5)).toEqual(['Failed to initialize WebSocket service: no ws module']);
    expect(native.names().filter((n) => n.startsWith('ws_') || n === 'plugin:event|listen')).toEqual([
      'plugin:event|listen',
      'ws_get_server_status',
    ]);
  });
});
