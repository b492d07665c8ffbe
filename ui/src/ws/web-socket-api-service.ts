// The WebSocket API of the main window: starts and stops the loopback server as the settings
// say, keeps each client's subscriptions, hands every client text to the command reading and
// its handler, and sends answers and pushed events only while the server runs.
import { asyncScheduler, distinctUntilChanged, map, throttleTime } from 'rxjs';
import type { SettingsReader } from '../settings/ports';
import { commands, events } from '../bridge/bindings';
import type { WebSocketServerStatus } from '../bridge/models';
import { deepEqual } from '../lib/equal';
import { errorText } from '../lib/errors';
import { logError } from '../bridge/log';
import { NativeValue } from '../bridge/native-value';
import { sleep } from '../lib/time';
import { type WsApiCommandHandler, type WsApiHost } from './ws-api-command-handler';
import { createCommandHandlers } from './ws-api-commands';
import { WsApiEventEmitter } from './ws-api-event-emitter';
import { type WsApiEventType, clientText, eventMessageText, readCommandMessage } from './ws-api-protocol';
import type { WsApiSources } from './ws-api-sources';

export const SERVER_START_DELAY_MS = 3000;
export const SETTINGS_THROTTLE_MS = 500;
export const RESTART_PAUSE_MS = 500;

interface ApiSettings {
  active: boolean;
  port: number;
}

export class WebSocketApiService implements WsApiHost {
  readonly status = new NativeValue<WebSocketServerStatus>(
    () => commands.wsGetServerStatus(),
    events.webSocketServerStatusUpdatedEvent,
    'Stopped',
  );
  /** Each connected client's subscriptions, in the order the clients connected. */
  readonly eventSubscriptions = new Map<string, WsApiEventType[]>();
  readonly commandHandlers: WsApiCommandHandler[];
  readonly eventHandler: WsApiEventEmitter;

  /** The settings the server was last brought in line with; the watch's first pair at start. */
  private applied: ApiSettings | undefined;
  private latest: ApiSettings | undefined;
  /** Server starts and stops run one after another, in this chain. */
  private serverWork: Promise<void> = Promise.resolve();

  constructor(
    private readonly settings: SettingsReader,
    readonly sources: WsApiSources,
  ) {
    this.commandHandlers = createCommandHandlers(this);
    this.eventHandler = new WsApiEventEmitter(this);
  }

  async init(): Promise<void> {
    try {
      await this.status.init();
    } catch (error) {
      await logError(`Failed to initialize WebSocket service: ${errorText(error)}`);
      return;
    }
    await this.eventHandler.init();
    setTimeout(
      () =>
        this.runServerWork(async () => {
          const { wsApi_enabled, wsApi_port } = this.settings.state;
          if (wsApi_enabled) await this.startServer(wsApi_port);
        }),
      SERVER_START_DELAY_MS,
    );
    this.watchSettings();
    await events.webSocketClientConnectedEvent.listen((e) => this.onClientConnected(e.payload.client_id));
    await events.webSocketClientDisconnectedEvent.listen((e) => this.onClientDisconnected(e.payload.client_id));
    await events.webSocketReceivedMessageEvent.listen(
      (e) => void this.onMessageReceived(e.payload.client_id, e.payload.message),
    );
  }

  async startServer(port: number): Promise<void> {
    if (!Number.isInteger(port) || port <= 0 || port > 65535) return;
    let result;
    try {
      result = await commands.wsStartServer(port);
    } catch {
      return;
    }
    if (result.status === 'error' && result.error === 'BindingFailed') {
      await logError(
        'Websocket server could not start as the port is already in use. Please define a different port in the configuration.',
      );
    }
  }

  subscribeClientToEvent(clientId: string, event: WsApiEventType): void {
    const list = this.eventSubscriptions.get(clientId) ?? [];
    if (!list.includes(event)) list.push(event);
    this.eventSubscriptions.set(clientId, list);
  }

  unsubscribeClientFromEvent(clientId: string, event: WsApiEventType): void {
    const list = this.eventSubscriptions.get(clientId);
    if (list)
      this.eventSubscriptions.set(
        clientId,
        list.filter((e) => e !== event),
      );
  }

  emitEvent(event: WsApiEventType, payload: object): void {
    if (this.status.value !== 'Started') return;
    let text: string | undefined;
    for (const [clientId, list] of this.eventSubscriptions) {
      if (!list.includes(event)) continue;
      text ??= eventMessageText(event, payload);
      void this.send(clientId, text);
    }
  }

  async emitResponse(clientId: string, event: WsApiEventType, payload: object, refId: string | null): Promise<void> {
    if (this.status.value !== 'Started') return;
    await this.send(clientId, eventMessageText(event, payload, refId));
  }

  onClientConnected(clientId: string): void {
    this.eventSubscriptions.delete(clientId);
    this.eventSubscriptions.set(clientId, []);
  }

  onClientDisconnected(clientId: string): void {
    this.eventSubscriptions.delete(clientId);
  }

  /**
   * Reads and carries out one client text in a flow of its own: whatever the text holds, the
   * failure ends with one log line here; the service, the connection and the next message
   * go on.
   */
  async onMessageReceived(clientId: string, text: string): Promise<void> {
    try {
      const read = readCommandMessage(clientId, text);
      if (!read.ok) {
        await logError(read.logLine);
        return;
      }
      const { command } = read.message;
      const handler = this.commandHandlers.find((h) => h.command() === command);
      if (!handler) {
        await logError(`Unknown command '${clientText(command)}' received from websocket client '${clientId}'`);
        return;
      }
      try {
        await handler.handle(clientId, read.message);
      } catch (error) {
        await logError(
          `Failed to handle command '${command}' from websocket client '${clientId}': ${errorText(error)}`,
        );
      }
    } catch (error) {
      console.error('websocket message handling failed:', error);
    }
  }

  // An answer that cannot be delivered (the client is gone) is dropped without a word.
  private async send(clientId: string, msg: string): Promise<void> {
    try {
      await commands.wsSendMessage(clientId, msg);
    } catch {
      // dropped
    }
  }

  private watchSettings(): void {
    this.settings.state$
      .pipe(
        map((s): ApiSettings => ({ active: s.wsApi_enabled, port: s.wsApi_port })),
        distinctUntilChanged<ApiSettings>(deepEqual),
        throttleTime(SETTINGS_THROTTLE_MS, asyncScheduler, { leading: true, trailing: true }),
      )
      .subscribe((pair) => {
        if (!this.applied) {
          this.applied = pair;
          return;
        }
        this.latest = pair;
        this.runServerWork(() => this.catchUp());
      });
  }

  /**
   * Brings the server in line with the latest settings that passed the watch, comparing them
   * with those it last acted on. Pairs that passed while an earlier reaction ran are folded
   * into one step, so the server never stays on an older port.
   */
  private async catchUp(): Promise<void> {
    while (this.latest && this.applied && !deepEqual(this.latest, this.applied)) {
      const before = this.applied;
      const now = this.latest;
      this.applied = now;
      if (!before.active && now.active) {
        await this.startServer(now.port);
      } else if (before.active && !now.active) {
        await this.stopServer();
      } else if (before.active && now.active && before.port !== now.port) {
        await this.stopServer();
        await sleep(RESTART_PAUSE_MS);
        await this.startServer(now.port);
      }
    }
  }

  private async stopServer(): Promise<void> {
    try {
      await commands.wsStopServer();
    } catch {
      // "NotStarted" and the like change nothing.
    }
  }

  private runServerWork(work: () => Promise<void>): void {
    this.serverWork = this.serverWork.then(work).catch((error: unknown) => {
      void logError(`WebSocket server change failed: ${errorText(error)}`);
    });
  }
}
