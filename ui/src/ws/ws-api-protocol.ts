// The WebSocket API's wire forms: a client sends {command, payload, refId} as one text frame and
// gets {event, payload, refId} back, the payload itself written as JSON text. Reading a command
// message refuses with the log line of the step that refused it; nothing goes back to the client.

export const WS_API_EVENT_TYPES = [
  'TreadmillStateUpdated',
  'AutoWalkSettingsUpdated',
  'YawLockCentered',
  'StatisticsUpdated',
] as const;
export type WsApiEventType = (typeof WS_API_EVENT_TYPES)[number];

export function isWsApiEventType(name: unknown): name is WsApiEventType {
  return typeof name === 'string' && (WS_API_EVENT_TYPES as readonly string[]).includes(name);
}

/** A command message that passed the reading steps. */
export interface WsApiCommandMessage {
  command: string;
  payload: string | null;
  refId: string | null;
}

export type ReadOutcome = { ok: true; message: WsApiCommandMessage } | { ok: false; logLine: string };

/** Longest piece of a client's text that goes into a log line. */
const CLIENT_TEXT_LIMIT = 200;

/**
 * A client's text as it may go into a log line: cut to a bounded length, so a large frame
 * cannot fill the log. The log plug-in escapes what remains, so a record stays one line.
 */
export function clientText(text: string): string {
  if (text.length <= CLIENT_TEXT_LIMIT) return text;
  return `${text.slice(0, CLIENT_TEXT_LIMIT)}... (${text.length} characters)`;
}

function notValid(clientId: string, description: string): ReadOutcome {
  return {
    ok: false,
    logLine: `Failed to parse message from websocket client '${clientId}' (Not valid JSON): ${clientText(description)}`,
  };
}

function badField(clientId: string, reason: string): ReadOutcome {
  return { ok: false, logLine: `Failed to parse message from websocket client ${clientId}: Error: ${reason}` };
}

const optionalText = (value: unknown) => value === undefined || value === null || typeof value === 'string';

/** The first steps of handling a client's text: JSON, an object, and the types of its keys. */
export function readCommandMessage(clientId: string, text: string): ReadOutcome {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    const name = error instanceof Error ? error.name : 'SyntaxError';
    const message = error instanceof Error ? error.message : String(error);
    return notValid(clientId, `${name}: ${message}`);
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return notValid(clientId, 'Message was not a valid JSON object');
  }
  const record = parsed as Record<string, unknown>;
  if (typeof record.command !== 'string') return badField(clientId, 'Message did not contain a valid command');
  if (!optionalText(record.payload)) return badField(clientId, 'Message contained an invalid payload');
  if (!optionalText(record.refId)) return badField(clientId, 'Message contained an invalid refId');
  return {
    ok: true,
    message: {
      command: record.command,
      payload: (record.payload as string | null | undefined) ?? null,
      refId: (record.refId as string | null | undefined) ?? null,
    },
  };
}

/** The text of an event message: compact, keys in the order event, payload, refId. */
export function eventMessageText(event: WsApiEventType, payload: object, refId?: string | null): string {
  const message: { event: string; payload: string; refId?: string } = { event, payload: JSON.stringify(payload) };
  if (refId) message.refId = refId;
  return JSON.stringify(message);
}
