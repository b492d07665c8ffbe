// Operations that report more than once (WebSocket messages, download progress) send their
// reports as events on a name the page picked, to the calling window only. A channel is such a
// name with the callback that receives the reports in order.
import { listen, type UnlistenFn } from '../ipc';

export interface Channel {
  /** The event name to hand to the operation. */
  readonly name: string;
  /** Stops receiving. */
  readonly close: UnlistenFn;
}

export async function openChannel<T>(onMessage: (message: T) => void): Promise<Channel> {
  const name = `quelmo://channel/${crypto.randomUUID()}`;
  const close = await listen<T>(name, (event) => onMessage(event.payload));
  return { name, close };
}

/** JSON byte arrays (numbers 0 to 255), as the native side sends and takes bytes. */
export function toBytes(numbers: number[]): Uint8Array {
  return Uint8Array.from(numbers);
}
export function fromBytes(bytes: Uint8Array | ArrayLike<number>): number[] {
  return Array.from(bytes);
}
