// Any text a client sends: the reader never throws, every message ends either in its answer or
// in one bounded log line, and no message leaves the services out of their ranges.
import fc from 'fast-check';
import { afterEach, expect, it, vi } from 'vitest';
import { appDataFiles } from '../bridge/app-data-files';
import { AppQuitService } from '../app/app-quit-service';
import { AppSettingsService } from '../settings/app-settings-service';
import { Notices } from '../lib/notices';
import { RecordingStats } from '../stats/stats-reports';
import { DRIVER_STATE, FakeDriver } from '../testing/fake-driver';
import { FakeNative } from '../testing/fake-native';
import { FakeGameInput, FakeStats } from '../testing/fake-walking-services';
import { FUZZ_TEST_TIMEOUT_MS, fuzz } from '../testing/fuzz';
import { RESTART_AWAY_MS, TreadmillService } from '../treadmill/treadmill-service';
import { WebSocketApiService } from './web-socket-api-service';
import { PUSH_THROTTLE_MS } from './ws-api-event-emitter';
import { WS_API_EVENT_TYPES, isWsApiEventType } from './ws-api-protocol';

afterEach(() => {
  FakeNative.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The event each command answers with; the rest answer nothing. */
const ANSWERS: Record<string, string | null> = {
  EventSubscribe: null,
  EventUnsubscribe: null,
  SetTargetSpeed: 'TreadmillStateUpdated',
  SetSpeedLimit: 'TreadmillStateUpdated',
  ToggleAutoWalk: 'AutoWalkSettingsUpdated',
  SetAutoWalkSpeed: 'AutoWalkSettingsUpdated',
  ToggleYawLock: 'AutoWalkSettingsUpdated',
  CenterYawLock: null,
  ResetStatistics: null,
  GetTreadmillState: 'TreadmillStateUpdated',
  GetAutoWalkSettings: 'AutoWalkSettingsUpdated',
  GetStatistics: 'StatisticsUpdated',
};
const COMMANDS = Object.keys(ANSWERS);
const INHERITED_NAMES = ['__proto__', 'constructor', 'prototype', 'toString', 'valueOf', 'hasOwnProperty'];

/** Number texts JSON.parse reads oddly or not at all. */
const oddNumber = fc.constantFrom(
  '1e999',
  '-1e999',
  '-0',
  '1e308',
  '-1e308',
  '5e-324',
  '1e-400',
  'NaN',
  'Infinity',
  '-Infinity',
  '0x10',
  '1_000',
  '+1',
  '.5',
  '9'.repeat(400),
  `0.${'0'.repeat(400)}1`,
);
const deepNesting = fc.integer({ min: 1, max: 20_000 }).map((depth) => '['.repeat(depth) + ']'.repeat(depth));
const longText = fc.integer({ min: 1000, max: 200_000 }).map((length) => 'x'.repeat(length));
const eventNames = fc.array(
  fc.oneof(fc.constantFrom(...WS_API_EVENT_TYPES), fc.constantFrom(...INHERITED_NAMES), fc.string()),
  { maxLength: 6 },
);
const payloadText = fc.oneof(
  oddNumber,
  fc.double().map(String),
  fc.jsonValue().map((value) => JSON.stringify(value)),
  eventNames.map((names) => JSON.stringify(names)),
  deepNesting,
  longText,
  fc.string(),
);
const anyValue = fc.oneof(fc.jsonValue(), longText, fc.constantFrom(...INHERITED_NAMES));
/** A command message as clients send it, each key right, of a wrong type, or missing. */
const commandMessage = fc.record(
  {
    command: fc.oneof(
      fc.constantFrom(...COMMANDS),
      fc.constantFrom(...COMMANDS).map((c) => c.toLowerCase()),
      anyValue,
    ),
    payload: fc.oneof(payloadText, anyValue, fc.constant(null)),
    refId: fc.oneof(fc.string(), anyValue, fc.constant(null)),
  },
  { requiredKeys: [] },
);
/** The message's text, at times with an inherited name as a key of its own in front. */
const commandText = fc
  .tuple(commandMessage, fc.option(fc.tuple(fc.constantFrom(...INHERITED_NAMES), anyValue)))
  .map(([message, extra]) => {
    const text = JSON.stringify(message);
    if (!extra) return text;
    const inner = text.slice(1, -1);
    return `{${JSON.stringify(extra[0])}:${JSON.stringify(extra[1])}${inner ? `,${inner}` : ''}}`;
  });
const clientMessage = fc.oneof(
  { weight: 4, arbitrary: commandText },
  commandText.chain((text) => fc.nat(text.length).map((cut) => text.slice(0, cut))),
  fc.json(),
  fc.string(),
  fc.string({ unit: 'binary' }),
  deepNesting.map((nesting) => `{"command":"GetStatistics","payload":null,"x":${nesting}}`),
);

/** The reader's own services, with the treadmill connected at a 0.5 to 6 km/h range. */
async function startApi() {
  const native = new FakeNative().answer('ws_get_server_status', 'Started').answer('ws_send_message', null).install();
  const settings = new AppSettingsService(new AppQuitService(), appDataFiles, new Notices());
  settings.updateSettings({ driver: 'FTMS' });
  const driver = new FakeDriver('FTMS');
  const treadmill = new TreadmillService(settings, new RecordingStats(), {
    walkingPad: new FakeDriver('WALKINGPAD'),
    ftms: driver,
    newVirtual: () => new FakeDriver('VIRTUAL'),
  });
  await treadmill.init();
  treadmill.setDriver(driver);
  driver.state.next({ ...DRIVER_STATE, connected: true });
  const gameInput = new FakeGameInput();
  const api = new WebSocketApiService(settings, { treadmill, gameInput, stats: new FakeStats() });
  await api.init();
  native.emit('web-socket-client-connected-event', { client_id: 'c1' });
  await vi.advanceTimersByTimeAsync(0);
  return { native, settings, treadmill, gameInput, api };
}

function parsedOrUndefined(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A sent text in the event form: the event, its payload as JSON text of an object, a refId. */
function checkEventForm(text: string): { event: string; refId?: string } {
  const message = JSON.parse(text) as Record<string, unknown>;
  expect(Object.keys(message).filter((key) => !['event', 'payload', 'refId'].includes(key))).toEqual([]);
  expect(isWsApiEventType(message.event)).toBe(true);
  const payload = JSON.parse(message.payload as string) as unknown;
  expect(payload).toBeTypeOf('object');
  // A number that was not finite would have been written as null.
  expect(message.payload).not.toMatch(/null/);
  if ('refId' in message) expect(message.refId).toBeTypeOf('string');
  return message as { event: string; refId?: string };
}

it(
  'answers any client text or refuses it in one log line, and keeps every value in range',
  async () => {
    vi.useFakeTimers();
    // One spy for all runs: the mock registry keeps every spy until the file ends.
    const failed = vi.spyOn(console, 'error');
    await fuzz(
      'WebSocket API messages',
      fc.asyncProperty(fc.array(clientMessage, { minLength: 1, maxLength: 4 }), async (texts) => {
        const { native, settings, treadmill, gameInput, api } = await startApi();
        failed.mockClear();
        try {
          for (const text of texts) {
            const sendsBefore = native.callsOf('ws_send_message').length;
            const logsBefore = native.logs.length;
            const done = api.onMessageReceived('c1', text);
            // Long enough for a reset's reconnect pause and the pushes that follow it.
            await vi.advanceTimersByTimeAsync(RESTART_AWAY_MS + 2 * PUSH_THROTTLE_MS);
            await expect(done).resolves.toBeUndefined();
            expect(failed).not.toHaveBeenCalled();

            const sends = (native.callsOf('ws_send_message') as Array<{ clientId: string; msg: string }>).slice(
              sendsBefore,
            );
            const logs = native.logs.slice(logsBefore);
            const errors = logs.filter((record) => record.level === 5).map((record) => record.message);
            for (const record of logs) expect(record.message.length).toBeLessThan(1000);
            const sent = sends.map(({ clientId, msg }) => {
              expect(clientId).toBe('c1');
              return checkEventForm(msg);
            });

            const message = parsedOrUndefined(text) as Record<string, unknown> | undefined;
            const command = typeof message?.command === 'string' ? message.command : undefined;
            if (errors.length > 0) {
              // Refused: one line, and a refused message changes nothing that would be pushed.
              expect(errors).toHaveLength(1);
              expect(sends).toEqual([]);
            } else {
              expect(command !== undefined && Object.hasOwn(ANSWERS, command)).toBe(true);
              const answer = ANSWERS[command!];
              const refId = typeof message!.refId === 'string' && message!.refId !== '' ? message!.refId : undefined;
              if (answer !== null && refId !== undefined) {
                expect(sent.filter((m) => m.refId === refId).map((m) => m.event)).toEqual([answer]);
              } else if (answer !== null) {
                expect(sent.map((m) => m.event)).toContain(answer);
              }
              if (refId === undefined || answer === null) expect(sent.filter((m) => m.refId !== undefined)).toEqual([]);
            }

            const state = treadmill.state;
            const { min, max } = state.deviceSpeedRange;
            expect(Number.isFinite(state.targetSpeed) && state.targetSpeed >= 0 && state.targetSpeed <= max).toBe(true);
            expect(
              Number.isFinite(state.userSpeedLimit) && state.userSpeedLimit >= min && state.userSpeedLimit <= max,
            ).toBe(true);
            expect(Number.isFinite(settings.state.treadmill_default_userSpeedLimit)).toBe(true);
            const multiplier = gameInput.state.speedMultiplier;
            expect(Number.isFinite(multiplier) && multiplier >= 0 && multiplier <= 2).toBe(true);
            expect([...api.eventSubscriptions.keys()]).toEqual(['c1']);
            const subscribed = api.eventSubscriptions.get('c1')!;
            expect(subscribed.every(isWsApiEventType) && new Set(subscribed).size === subscribed.length).toBe(true);
            expect(Object.keys(Object.prototype)).toEqual([]);
          }
        } finally {
          vi.clearAllTimers();
          FakeNative.uninstall();
        }
      }),
      60,
    );
  },
  FUZZ_TEST_TIMEOUT_MS,
);
