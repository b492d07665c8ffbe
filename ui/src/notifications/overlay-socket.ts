// The connection an overlay provider keeps to its overlay: made when the settings select the
// provider, and made again when a notice finds none (the overlay may start after the app). The
// overlay may go away at any time; a close (1006 included: the link broke without one) or a failed
// send counts as gone. Nothing is tried in between: an overlay that is not there costs nothing
// until a notice is due, and a notice is never lost for an overlay that came up meanwhile.
import { type Message, WebSocketConnection } from '../bridge/plugins/websocket';
import { logDebug } from '../bridge/log';

export type Connect = (url: string) => Promise<WebSocketConnection>;

export class OverlaySocket {
  socket: WebSocketConnection | null = null;
  /** The attempt under way: a second one would leave a connection nobody uses. */
  private attempt: Promise<void> | null = null;

  constructor(
    /** "XSOverlay" or "OVRToolkit", as the log lines name it. */
    private readonly name: string,
    private readonly url: string,
    private readonly open: Connect = (url) => WebSocketConnection.connect(url),
  ) {}

  /** Connects when there is no connection and no attempt under way; resolves once it is over. */
  connect(): Promise<void> {
    if (this.socket !== null) return Promise.resolve();
    this.attempt ??= this.attemptOnce().finally(() => {
      this.attempt = null;
    });
    return this.attempt;
  }

  /** The connection, tried once more first when there is none; null when the overlay is away. */
  async ready(): Promise<WebSocketConnection | null> {
    await this.connect();
    return this.socket;
  }

  /** One attempt; a failure is silent, the next notice tries again. */
  private async attemptOnce(): Promise<void> {
    let connection: WebSocketConnection;
    try {
      connection = await this.open(this.url);
    } catch {
      return;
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
