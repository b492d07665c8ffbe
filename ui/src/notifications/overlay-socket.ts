// The connection an overlay provider keeps to its overlay while the provider is the one the
// settings select: tried at once and every 5000 ms while there is none. The overlay may start
// after the app and may go away at any time; a close (1006 included: the link broke without one)
// or a failed send counts as gone, so the next round connects again. Notices sent meanwhile are
// dropped. A provider not selected does not try (its notices would go nowhere); one already open
// stays open.
import { type Message, WebSocketConnection } from '../bridge/plugins/websocket';
import { logDebug } from '../lib/log';

export const OVERLAY_RECONNECT_MS = 5000;

export type Connect = (url: string) => Promise<WebSocketConnection>;

export class OverlaySocket {
  socket: WebSocketConnection | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  /** An attempt can outlast a round; a second one would leave a connection nobody uses. */
  private connecting = false;

  constructor(
    /** "XSOverlay" or "OVRToolkit", as the log lines name it. */
    private readonly name: string,
    private readonly url: string,
    private readonly open: Connect = (url) => WebSocketConnection.connect(url),
  ) {}

  /** Keeps the connection: tries at once, then every 5000 ms while there is none. */
  start(): void {
    if (this.timer !== undefined) return;
    const round = () => {
      if (this.socket === null && !this.connecting) void this.connect();
    };
    this.timer = setInterval(round, OVERLAY_RECONNECT_MS);
    round();
  }

  /** Tries no more; a connection already open stays. */
  pause(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  /** One attempt; a failure is silent, the next round tries again. */
  async connect(): Promise<void> {
    let connection: WebSocketConnection;
    this.connecting = true;
    try {
      connection = await this.open(this.url);
    } catch {
      return;
    } finally {
      this.connecting = false;
    }
    connection.addListener((message) => this.onSocketMessage(connection, message));
    this.socket = connection;
    await logDebug(`Connected to ${this.name} WebSocket`);
  }

  /** Sends one text frame; a failure drops the connection and is passed on. */
  async send(text: string): Promise<void> {
    const connection = this.socket;
    if (!connection) throw new Error('not connected');
    try {
      await connection.send(text);
    } catch (error) {
      this.forget(connection);
      throw error;
    }
  }

  private onSocketMessage(connection: WebSocketConnection, message: Message): void {
    if (message.type === 'Ping') {
      connection.send({ type: 'Pong', data: message.data }).catch(() => undefined);
    } else if (message.type === 'Close') {
      connection.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } }).catch(() => undefined);
      if (this.forget(connection)) void logDebug(`${this.name} WebSocket closed`);
    }
  }

  private forget(connection: WebSocketConnection): boolean {
    if (this.socket !== connection) return false;
    this.socket = null;
    return true;
  }
}
