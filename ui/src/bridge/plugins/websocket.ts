// WebSocket client connections carried by the shell. Messages arrive in order on the callbacks;
// a connection that drops without a close frame arrives as Close with code 1006.
import { invoke } from '../ipc';
import { openChannel } from './channel';

export type Message =
  | { type: 'Text'; data: string }
  | { type: 'Binary' | 'Ping' | 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null };

export interface ConnectionConfig {
  headers?: Record<string, string>;
}

export class WebSocketConnection {
  private constructor(
    readonly id: number,
    private readonly listeners: Set<(message: Message) => void>,
  ) {}

  static async connect(url: string, config: ConnectionConfig = {}): Promise<WebSocketConnection> {
    const listeners = new Set<(message: Message) => void>();
    const channel = await openChannel<Message>((message) => {
      for (const listener of [...listeners]) listener(message);
      if (message.type === 'Close') channel.close();
    });
    try {
      const id = await invoke<number>('plugin:websocket|connect', { url, onMessage: channel.name, config });
      return new WebSocketConnection(id, listeners);
    } catch (error) {
      channel.close();
      throw error;
    }
  }

  /** Receives every message that arrives from now on. */
  addListener(listener: (message: Message) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A text, or any frame. */
  send(message: Message | string): Promise<void> {
    const frame = typeof message === 'string' ? { type: 'Text', data: message } : message;
    return invoke('plugin:websocket|send', { id: this.id, message: frame });
  }

  /** Closes with code 1000; the close answer is the last message. */
  disconnect(): Promise<void> {
    return this.send({ type: 'Close', data: { code: 1000, reason: '' } });
  }
}
