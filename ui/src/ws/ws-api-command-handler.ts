// The base of the API's command handlers: each knows its command's name, checks its payload
// before it changes anything, and fails with a plain text that the service logs.
import type { WsApiCommandMessage, WsApiEventType } from './ws-api-protocol';
import type { WsApiSources } from './ws-api-sources';

/** What a handler uses of the API service. */
export interface WsApiHost {
  readonly sources: WsApiSources;
  emitResponse(clientId: string, event: WsApiEventType, payload: object, refId: string | null): Promise<void>;
  subscribeClientToEvent(clientId: string, event: WsApiEventType): void;
  unsubscribeClientFromEvent(clientId: string, event: WsApiEventType): void;
}

/** A handler's refusal: its text is the reason in the service's log line. */
export class WsApiCommandError extends Error {}

export abstract class WsApiCommandHandler {
  constructor(protected readonly ws: WsApiHost) {}

  abstract command(): string;

  abstract handle(clientId: string, message: WsApiCommandMessage): Promise<void>;

  /** The JSON value the payload text holds, or null (none, blank, or JSON null). */
  parsePayload(payload: string | null, optional = false): unknown {
    if (payload === null || payload.trim() === '') {
      if (optional) return null;
      throw this.refusal('requires a payload, but none was provided. Please check the documentation.');
    }
    try {
      return JSON.parse(payload);
    } catch {
      throw this.refusal(
        'requires a payload, but the provided payload was not valid JSON. Please check the documentation.',
      );
    }
  }

  protected refusal(text: string): WsApiCommandError {
    return new WsApiCommandError(`Command '${this.command()}' ${text}`);
  }

  /**
   * A finite number from the payload. JSON.parse reads "1e999" as Infinity, which must never
   * reach a target or a limit, so it is refused like any other non-number.
   */
  protected numberPayload(payload: string | null): number {
    const value = this.parsePayload(payload);
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw this.refusal('requires a numerical speed value as its payload.');
    }
    return value;
  }

  /** An optional flag: a boolean, or null when there is none. */
  protected flagPayload(payload: string | null): boolean | null {
    const value = this.parsePayload(payload, true);
    if (value !== null && typeof value !== 'boolean') {
      throw this.refusal('can only take an optional boolean value as its payload.');
    }
    return value;
  }
}
